/*
 * Drives a window's shell without a real web view. A message goes in as if a page had sent it,
 * crosses the command bridge, and its reply comes back on the window thread, whose part the test
 * plays by running the in-memory host. Events go the other way: they are emitted into the hub and
 * become scripts, recorded in host.scripts, when the host runs its pending work. A test therefore
 * has to run the host before it looks at scripts or at replies. The last tests cover small
 * functions on their own: compositing, painting on the CPU and opening addresses.
 */
#include "shell/window_shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/strict_json.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"
#include "shell/app_config.hpp"
#include "shell/in_memory_web_view_host.hpp"
#include "shell/ipc_shim.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/test_asset_table.hpp"

namespace lanternix::shell {
namespace {

using test_support::InMemoryWebViewHost;
using test_support::TestTable;

constexpr std::string_view kWindowShellOrigin = "lanternix://localhost";
constexpr std::string_view kWindowShellPolicy = "default-src 'self'; script-src 'self'";

// The wiring of one window on the in-memory host, with the app plug-in and the main window's
// permission set behind the bridge.
class WindowShellTest : public ::testing::Test {
protected:
    explicit WindowShellTest(bool view_transitions = true)
        : bridge(std::make_shared<CommandBridge>(resolve_permissions(main_capability()), hub, 2)),
          wiring(
              host, assets.table.value(), bridge, hub,
              WindowShellOptions{std::string(kWindowShellOrigin), std::string(kWindowShellPolicy), view_transitions}) {
        bridge->add_plugin(std::make_shared<AppPlugin>(AppIdentity{"Lanternix", "1.6.2", "app.lanternix", "2.50"}));
        bridge->add_plugin(std::make_shared<EventPlugin>(hub));
    }
    // Members are destroyed only after this body, so the bridge stops while the window wiring and
    // the host that its replies go through still exist.
    ~WindowShellTest() override { bridge->stop(); }

    // Sends one message as the page at `page` and waits, as the window thread, for its reply.
    std::string ask(std::string_view message, const char* page = "lanternix://localhost/assistants") {
        // Optional, to tell a reply that never came from an empty one. If none comes, the
        // expectation below fails and the caller gets an empty string.
        std::optional<std::string> reply;
        std::thread::id replied_on;
        wiring.receive_message(message, page, [&](const std::string& envelope) {
            reply = envelope;
            replied_on = std::this_thread::get_id();
        });
        EXPECT_TRUE(host.run_until([&] { return reply.has_value(); })) << message;
        EXPECT_EQ(replied_on, std::this_thread::get_id()) << "replies run on the window thread";
        return reply.value_or("");
    }

    TestTable assets{{{"/index.html", "<html>start</html>"}, {"/_app/start.js", "export {};"}}};
    InMemoryWebViewHost host;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<CommandBridge> bridge;
    // Declared last because it is built from the host, the assets, the bridge and the hub; it is
    // also destroyed first, before what it refers to.
    WindowShell wiring;
};

TEST_F(WindowShellTest, ServesTheEmbeddedFilesWithThePolicyOnPages) {
    // No asset has this path, so the start page is served for it and the page's own script can
    // show the right view. Its policy is the window's with script hashes added to script-src; the
    // script file below gets no policy.
    auto page = wiring.serve("lanternix://localhost/settings?tab=about");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->body, "<html>start</html>");
    EXPECT_EQ(page->content_security_policy, "default-src 'self'; script-src 'self' 'sha256-module' 'sha256-start'");
    auto script = wiring.serve("lanternix://localhost/_app/start.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_type, "text/javascript");
    EXPECT_FALSE(script->content_security_policy);

    // A table without /index.html leaves nothing to fall back on, so the request fails and names
    // the full address.
    TestTable empty{{{"/other.txt", "x"}}};
    WindowShell bare(host, empty.table.value(), bridge, std::make_shared<EventHub>(),
                     {std::string(kWindowShellOrigin), "", true});
    EXPECT_EQ(bare.serve("lanternix://localhost/").error(), "asset not found: lanternix://localhost/");
}

TEST_F(WindowShellTest, AnswersThePagesMessagesOnTheWindowThread) {
    EXPECT_EQ(ask(R"({"cmd":"plugin:app|version","args":{}})"), R"({"ok":true,"value":"1.6.2"})");
    // No shell plug-in was added to this bridge, yet the answer is the permission refusal: a
    // command that is not allowed is turned down before anyone asks whether a handler exists.
    EXPECT_EQ(ask(R"({"cmd":"plugin:shell|open","args":{"path":"https://x"}})"),
              R"({"ok":false,"error":"Command plugin:shell|open not allowed by ACL"})");
    // An application command with no handler installed: the core's NotFound error. What a message
    // says of its own frame counts for nothing, either way.
    for (const char* message : {R"({"cmd":"list_prompts"})", R"({"cmd":"list_prompts","top":false})"}) {
        EXPECT_EQ(ask(message),
                  R"({"ok":false,"error":{"data":{"item":"list_prompts","message":"Unknown command: list_prompts"},)"
                  R"("type":"NotFound"}})")
            << message;
    }

    struct Case {
        const char* message;
        const char* page;
        std::string reply;
    };
    const Case refused[] = {
        {R"("plugin:app|version")", "lanternix://localhost/", R"({"ok":false,"error":"invalid command message"})"},
        {R"({"cmd":7})", "lanternix://localhost/", R"({"ok":false,"error":"invalid command message"})"},
        {"not json", "lanternix://localhost/",
         nlohmann::ordered_json{{"ok", false},
                                {"error", "invalid command message: " + common::json::parse("not json").error().text()}}
             .dump()},
        // A page from elsewhere, a view with no page: not the application's own page.
        {R"({"cmd":"list_prompts","top":true})", "https://lanternix://localhost/",
         R"({"ok":false,"error":"Command list_prompts not allowed from this page"})"},
        {R"({"cmd":"list_prompts","top":true})", "lanternix://localhost.evil/",
         R"({"ok":false,"error":"Command list_prompts not allowed from this page"})"},
        {R"({"cmd":"list_prompts","top":true})", nullptr,
         R"({"ok":false,"error":"Command list_prompts not allowed from this page"})"},
    };
    for (const auto& c : refused) EXPECT_EQ(ask(c.message, c.page), c.reply) << c.message << " from " << c.page;
}

// The page's messages are read as every request is: one of many small values is refused once it
// holds more than a request may, without building them all (the window's own thread reads it),
// and a NUL escaped in a text is refused as a raw one is.
TEST_F(WindowShellTest, ReadsThePagesMessagesUnderTheRequestsBounds) {
    std::string many = R"({"cmd":"plugin:app|version","args":{"x":[)";
    // 16 << 20 is 16777216 bytes, the longest message accepted. The loop stops 64 bytes short and
    // the closing adds 5, so the text stays within that length while holding over eight million
    // values, and the limit of 262144 values is what refuses it.
    const std::size_t size = std::size_t{16} << 20;
    many.reserve(size);
    while (many.size() + 64 < size) many += "0,";
    many += "0]}}";
    const auto reply = ask(many);
    EXPECT_TRUE(
        reply.starts_with(R"({"ok":false,"error":"invalid command message: more than 262144 values at line 1 column )"))
        << reply.substr(0, 300);
    EXPECT_TRUE(ask(R"({"cmd":"plugin:app|version","args":{"x":"a\u0000"}})")
                    .starts_with(R"({"ok":false,"error":"invalid command message: a text holds a NUL character)"));
    // A member given twice is refused, never read as the last one.
    for (const char* twice :
         {R"({"cmd":"plugin:app|version","cmd":"logout"})", R"({"cmd":"plugin:app|version","args":{"x":1,"x":2}})"}) {
        EXPECT_TRUE(ask(twice).starts_with(R"({"ok":false,"error":"invalid command message: duplicate field `)"))
            << twice;
    }
    // Blanks after the end bring the same text to 16777217 bytes, one past the limit. It still
    // holds too many values, but the length is what gets reported, so that is checked first.
    many.resize(size + 1, ' ');
    EXPECT_EQ(ask(many), R"({"ok":false,"error":"invalid command message: longer than the limit of 16777216 bytes"})");
    // Other escaped control characters are fine; of the two escapes tried here only the NUL is
    // refused.
    EXPECT_EQ(ask(R"({"cmd":"plugin:app|version","args":{"x":"\t"}})"), R"({"ok":true,"value":"1.6.2"})");
}

TEST_F(WindowShellTest, DeliversEventsToTheMainPageUntilItIsGone) {
    const auto listener = hub->listen("chat-message-delta", 7);
    // emit() succeeds because the hub has a listener; whether a window is there to show the event
    // is decided later, when the host runs, and here the event is dropped.
    EXPECT_TRUE(hub->emit("chat-message-delta", R"({"id":"m"})"));
    host.run_pending();
    EXPECT_TRUE(host.scripts.empty()) << "no window yet";

    wiring.window_opened(true);
    // Emitted from a worker thread, evaluated on the window thread.
    std::thread([&] { EXPECT_TRUE(hub->emit("chat-message-delta", R"({"id":"m"})")); }).join();
    EXPECT_TRUE(host.run_until([&] { return host.scripts.size() == 1; }));
    // A single event takes the short form without a wrapping function. The check in front makes
    // the script do nothing on a page that lacks the object, and the closing 0 gives it a plain
    // value as its result.
    EXPECT_EQ(host.scripts[0],
              "window.__LANTERNIX_IPC__&&window.__LANTERNIX_IPC__.deliver(7,{\"event\":"
              "\"chat-message-delta\",\"id\":" +
                  std::to_string(listener) + ",\"payload\":{\"id\":\"m\"}});0");

    // A new page: the old page's listeners are gone.
    wiring.page_committed(false);
    EXPECT_EQ(hub->listener_count("chat-message-delta"), 1u) << "another view's page changes nothing";
    wiring.page_committed(true);
    EXPECT_EQ(hub->listener_count("chat-message-delta"), 0u);

    hub->listen("chat-message-delta", 8);
    wiring.window_closed(true);
    EXPECT_EQ(hub->listener_count("chat-message-delta"), 0u);
    // A listener added after the main window closed is counted by the hub, but its event becomes
    // no script. The one script still in the list is the first event's, from before the close.
    hub->listen("chat-message-delta", 9);
    (void)hub->emit("chat-message-delta", "null");
    host.run_pending();
    EXPECT_EQ(host.scripts.size(), 1u) << "the main window is closed";
}

TEST_F(WindowShellTest, HandsABurstOfEventsToThePageInFewScriptsInTheirOrder) {
    wiring.window_opened(true);
    const auto listener = std::to_string(hub->listen("chat-message-delta", 7));
    auto delivered = [&](int n) {
        return "d(7,{\"event\":\"chat-message-delta\",\"id\":" + listener + ",\"payload\":" + std::to_string(n) + "});";
    };

    // A thousand deltas before the window thread gets to them: one script, every event once, in order.
    for (int n = 0; n < 1000; ++n) ASSERT_TRUE(hub->emit("chat-message-delta", std::to_string(n)));
    host.run_pending();
    ASSERT_EQ(host.scripts.size(), 1u);
    std::string expected = "window.__LANTERNIX_IPC__&&(function(d){";
    for (int n = 0; n < 1000; ++n) expected += delivered(n);
    expected += "})(window.__LANTERNIX_IPC__.deliver);0";
    EXPECT_EQ(host.scripts[0], expected);

    // A reply between events stays between them: the events before it reach the page first.
    host.scripts.clear();
    // Each entry notes how many scripts had been evaluated when the reply ran. `reply after 1`
    // means that event 1 was already on the page; 0 would mean that the reply had overtaken it.
    std::vector<std::string> order;
    ASSERT_TRUE(hub->emit("chat-message-delta", "1"));
    wiring.receive_message(
        R"({"cmd":"plugin:app|version","args":{}})", "lanternix://localhost/",
        [&](const std::string&) { order.push_back("reply after " + std::to_string(host.scripts.size())); });
    ASSERT_TRUE(host.run_until([&] { return !order.empty(); }));
    ASSERT_TRUE(hub->emit("chat-message-delta", "2"));
    host.run_pending();
    EXPECT_EQ(order, std::vector<std::string>{"reply after 1"});
    ASSERT_EQ(host.scripts.size(), 2u);
    EXPECT_NE(host.scripts[0].find(R"("payload":1)"), std::string::npos);
    EXPECT_NE(host.scripts[1].find(R"("payload":2)"), std::string::npos);

    // A long burst is cut into scripts of a bounded length; an event longer than the bound goes alone.
    host.scripts.clear();
    // Twenty-five payloads of 100002 bytes make about 2.5 MB, waiting together with one event that
    // is over the budget by itself. At least three scripts must result: the huge one alone and two
    // or more for the rest.
    const std::string chunk = "\"" + std::string(100'000, 'x') + "\"";
    for (int n = 0; n < 25; ++n) ASSERT_TRUE(hub->emit("chat-message-delta", chunk));
    const std::string huge = "\"" + std::string(WindowShell::kScriptBudget + 10, 'y') + "\"";
    ASSERT_TRUE(hub->emit("chat-message-delta", huge));
    host.run_pending();
    std::size_t events = 0;
    for (const auto& script : host.scripts) {
        if (script.find("yyyy") != std::string::npos) {
            EXPECT_TRUE(script.starts_with("window.__LANTERNIX_IPC__&&window.__LANTERNIX_IPC__.deliver(7,"))
                << "an event past the bound goes alone";
        } else {
            // The extra 1024 bytes leave room for the text wrapped around the events.
            EXPECT_LE(script.size(), WindowShell::kScriptBudget + 1024);
        }
        // The event name stands once in each delivery and the payloads are only x or y, so
        // counting it counts events: 25 and the huge one make 26.
        for (auto at = script.find("chat-message-delta"); at != std::string::npos;
             at = script.find("chat-message-delta", at + 1))
            ++events;
    }
    EXPECT_GE(host.scripts.size(), 3u);
    EXPECT_EQ(events, 26u);
}

TEST_F(WindowShellTest, KeepsNavigationOnTheApplicationsOrigin) {
    struct Case {
        const char* uri;
        NavigationKind kind;
        bool gesture;
        NavigationVerdict verdict;
        bool opened;
    };
    using enum NavigationKind;
    using enum NavigationVerdict;
    // Staying on the own origin is allowed with or without a gesture, but `localhostevil` is
    // another host despite the shared beginning. Web and mail addresses never load in the window;
    // they are handed to the host to open, and only after a gesture. A file or script address is
    // neither loaded nor opened, even with one.
    const Case cases[] = {
        {"lanternix://localhost/", Navigation, false, Allow, false},
        {"lanternix://localhost", Navigation, false, Allow, false},
        {"lanternix://localhost/settings#about", Navigation, true, Allow, false},
        {"lanternix://localhostevil/", Navigation, true, Ignore, false},
        {"lanternix://localhost/", NewWindow, true, Ignore, false},
        {"https://example.com/", Navigation, true, Ignore, true},
        {"https://example.com/", NewWindow, true, Ignore, true},
        {"mailto:ada@example.com", Navigation, true, Ignore, true},
        {"https://example.com/", Navigation, false, Ignore, false},  // not the user's doing
        {"file:///etc/passwd", Navigation, true, Ignore, false},
        {"javascript:alert(1)", Navigation, true, Ignore, false},
    };
    fakes::LogCapture log("lanternix_lib::platform::desktop");
    for (const auto& c : cases) {
        host.opened.clear();
        EXPECT_EQ(wiring.decide_navigation(c.uri, c.kind, c.gesture), c.verdict) << c.uri;
        EXPECT_EQ(host.opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{}) << c.uri;
    }
    // Refusals are logged under the desktop shell's target.
    EXPECT_TRUE(log.contains("file:///etc/passwd"));
}

TEST_F(WindowShellTest, EndsTheLoopWithTheLastWindowOrForARestart) {
    wiring.window_opened(true);
    wiring.window_opened(false);
    wiring.window_closed(false);
    // One of two windows is still open, so the loop must go on; closing the other brings the first
    // quit.
    EXPECT_EQ(host.quits, 0);
    wiring.window_closed(true);
    EXPECT_EQ(host.quits, 1);
    EXPECT_FALSE(wiring.restart_requested());

    // Asked for from another thread, so the request is seen only once the host runs. It ends the
    // loop as well, which makes the second quit.
    std::thread([&] { wiring.request_restart(); }).join();
    EXPECT_TRUE(host.run_until([&] { return wiring.restart_requested(); }));
    EXPECT_EQ(host.quits, 2);
}

TEST_F(WindowShellTest, TellsThePageWhatTheShellKnowsBeforeTheShim) {
    const auto script = wiring.document_start_script();
    EXPECT_TRUE(
        script.starts_with("Object.defineProperty(window,'__LANTERNIX_SHELL__',"
                           "{value:Object.freeze({\"viewTransitions\":true})"));
    EXPECT_NE(script.find("window.__LANTERNIX_IPC__"), std::string::npos);
    // The command channel is not in the page's world: the page reaches it through the channel's
    // own script only.
    EXPECT_EQ(script.find("messageHandlers"), std::string::npos);
    EXPECT_NE(std::string_view(kIpcChannelScript).find("window.webkit.messageHandlers.ipc"), std::string::npos);

    // The last option alone differs in kind here: it reaches the page as viewTransitions, so the
    // page knows not to use them.
    WindowShell no_compositing(host, assets.table.value(), bridge, std::make_shared<EventHub>(),
                               {std::string(kWindowShellOrigin), "", false});
    EXPECT_NE(no_compositing.document_start_script().find("{\"viewTransitions\":false}"), std::string::npos);
}

TEST(Compositing, IsOffWhenTheVariableIsSetToAnythingButZero) {
    // A null pointer stands for a variable that is not set. One that is set but empty counts as
    // set and turns compositing off.
    EXPECT_FALSE(compositing_disabled(nullptr));
    EXPECT_FALSE(compositing_disabled("0"));
    EXPECT_TRUE(compositing_disabled("1"));
    EXPECT_TRUE(compositing_disabled("yes"));
    EXPECT_TRUE(compositing_disabled(""));
}

TEST(CpuPainting, OnlyWithoutAReachableGpuOrWhenSoftwareIsAsked) {
    struct Case {
        std::vector<std::string> devices;  // files under the device folder
        const char* always_software;
        bool on_cpu;
    };
    // Plain files are enough to stand for the devices. A card without a render node still means
    // painting on the CPU, while a render node or nvidiactl means the GPU is used. Asking for
    // software wins over a device that is present; `TRUE` works in capitals, and `0` and `false`
    // do not ask.
    const std::vector<Case> cases = {
        {{}, nullptr, true},             // no dri folder at all
        {{"dri/card0"}, nullptr, true},  // a display card without a render node
        {{"dri/card0", "dri/renderD128"}, nullptr, false},
        {{"nvidiactl"}, nullptr, false},  // the proprietary driver's device
        {{"dri/renderD128"}, "1", true},
        {{"dri/renderD128"}, "TRUE", true},
        {{"dri/renderD128"}, "0", false},
        {{"dri/renderD128"}, "false", false},
    };
    for (const auto& c : cases) {
        fakes::TempDir dev;
        for (const auto& name : c.devices) {
            // Some names have a folder in front, such as dri/card0, and opening a file does not
            // create its folder.
            std::filesystem::create_directories((dev.path() / name).parent_path());
            std::ofstream(dev.path() / name).put('\n');
        }
        EXPECT_EQ(paints_on_cpu(dev.path(), c.always_software), c.on_cpu)
            << ::testing::PrintToString(c.devices) << " " << (c.always_software ? c.always_software : "(unset)");
    }
}

TEST(ShellOpenPlugin, OpensOnlyWebAndMailAddresses) {
    std::vector<std::string> opened;
    ShellOpenPlugin plugin([&](std::string uri) { opened.push_back(std::move(uri)); });
    auto call = [&](nlohmann::json args) { return plugin.call("open", CommandCall::named("plugin:shell|open", args)); };
    EXPECT_EQ(call({{"path", "https://example.com"}}), BridgeResult(nullptr));
    EXPECT_EQ(call({{"path", "file:///etc/passwd"}}),
              plain_failure("only http(s) and mailto addresses can be opened: file:///etc/passwd"));
    // A missing path is still answered, with a failure inside the result. A command the plug-in
    // does not know gives an empty result instead, with nothing inside.
    EXPECT_FALSE(call(nlohmann::json::object()).value());
    EXPECT_FALSE(plugin.call("execute", CommandCall::named("plugin:shell|execute")));
    // Of all the calls above, only the web address reached the opener; the refused ones never got
    // that far.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
}

}  // namespace
}  // namespace lanternix::shell
