/*
 * Runs the file, path, event, app and process plugins through a real command bridge inside a
 * temporary home. The fixture builds a file scope limited to the application's data folder, hands
 * it to the file plugin and gives the bridge the permissions of the main capability. A test sends
 * a named command with JSON arguments and compares the whole result, then often looks at the disk
 * directly, because a refused call must also leave files untouched. Files outside the data folder
 * become reachable when a test adds them to the shared scope as picked.
 */
#include "shell/shell_plugins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "infrastructure/storage/temp_home.hpp"
#include "shell/app_config.hpp"

namespace lanternix::shell {
namespace {

namespace fs = std::filesystem;
using shell::BridgeResult;
using shell::plain_failure;

// A temporary home with the cache directory at its default place and a relative (so ignored)
// configuration directory.
class ScopedHome {
public:
    // Saves the old values before changing them. They are copied into strings because a later
    // setenv or unsetenv may invalidate what getenv returned, and an unset variable is kept as
    // nullopt so that it is not mistaken for an empty one.
    ScopedHome() {
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    }
    // Puts the environment back before the temporary home goes, since members are destroyed after
    // this body. A variable that was unset is unset again, not set to an empty text.
    ~ScopedHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    const fs::path& root() const { return home_.path(); }

private:
    testing::TempHome home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ShellPluginsTest : public ::testing::Test {
protected:
    // The initialisers build on one another in the order the members are declared: home sets the
    // environment, app_data lies under it, scope takes app_data, and bridge takes hub. Reordering
    // the declarations would use members before they are built.
    ShellPluginsTest()
        : app_data(home.root() / ".local" / "share" / "app.lanternix"),
          scope(std::make_shared<FileScope>(app_data, std::vector<std::string>{"$APPDATA/**"},
                                            std::vector<std::string>{})),
          hub(std::make_shared<shell::EventHub>()),
          bridge(resolve_permissions(main_capability()), hub, 1) {
        bridge.add_plugin(std::make_shared<FsPlugin>(scope));
        bridge.add_plugin(std::make_shared<PathPlugin>());
        bridge.add_plugin(std::make_shared<EventPlugin>(hub));
        bridge.add_plugin(std::make_shared<AppPlugin>(AppIdentity{"Lanternix", "1.6.2", "app.lanternix", "2.50.6"}));
        // Counts restarts instead of restarting the test process.
        bridge.add_plugin(std::make_shared<ProcessPlugin>([this] { ++restarts; }));
    }
    // Goes through the bridge, not straight to a plugin, so the checks the bridge makes before a
    // plugin sees the call are tested as well.
    BridgeResult call(std::string name, nlohmann::json args = nlohmann::json::object()) {
        return bridge.invoke(shell::CommandCall::named(std::move(name), std::move(args)));
    }

    ScopedHome home;
    fs::path app_data;
    std::shared_ptr<FileScope> scope;
    std::shared_ptr<shell::EventHub> hub;
    shell::CommandBridge bridge;
    int restarts = 0;
};

TEST_F(ShellPluginsTest, ResolvesTheApplicationDirectories) {
    // The expected values show what the directory numbers select: 14 the data folder, 16 the cache
    // folder and 13 the configuration folder, each ending in the application's identifier. A given
    // path is appended to the folder.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}}), BridgeResult(app_data.string()));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}, {"path", "logs"}}),
              BridgeResult((app_data / "logs").string()));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 16}}),
              BridgeResult((home.root() / ".cache" / "app.lanternix").string()));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 13}}),
              BridgeResult((home.root() / ".config" / "app.lanternix").string()))
        << "a relative XDG value is ignored";
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 99}}), plain_failure("unsupported directory: 99"));
    // The number sent as a text is refused, not converted. Only the start of the message is
    // compared, so the wording after it may change.
    auto bad = call("plugin:path|resolve_directory", {{"directory", "14"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().parse().get<std::string>().starts_with(
        "invalid arguments for command plugin:path|resolve_directory: invalid type: string \"14\""))
        << bad.error();
}

TEST_F(ShellPluginsTest, ReadsAndWritesTextInsideTheScope) {
    const auto logs = (app_data / "logs").string();
    const auto file = (app_data / "logs" / "update.log").string();
    // This must come before the recursive call below, which creates the missing parent.
    EXPECT_EQ(call("plugin:fs|mkdir", {{"path", logs}}).error(),
              "failed to create directory at path: " + logs + " with error: No such file or directory")
        << "not recursive: the parent is missing";
    EXPECT_TRUE(call("plugin:fs|mkdir", {{"path", logs}, {"options", {{"recursive", true}}}}));
    EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"contents", "one\n"}}));
    EXPECT_TRUE(
        call("plugin:fs|write_text_file", {{"path", file}, {"contents", "zwei ✓\n"}, {"options", {{"append", true}}}}));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}), BridgeResult("one\nzwei ✓\n"));
    // Without the append option a write replaces the content, where the write before it added a
    // second line.
    EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"contents", "replaced"}}));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}), BridgeResult("replaced"));

    // The length is given as 3 so that the string is exactly two letters and the byte FF, which is
    // never valid in UTF-8. Reading without the strict option turns that byte into U+FFFD, the
    // three bytes EF BF BD expected below.
    std::ofstream(app_data / "raw.bin", std::ios::binary) << std::string("ok\xff", 3);
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (app_data / "raw.bin").string()}}),
              BridgeResult("ok\xEF\xBF\xBD"));
    // Asked to be strict, a read refuses a file that is not UTF-8 and says where its first malformed
    // byte stands, in the file's own lines and characters; a file that is UTF-8 reads as before.
    const std::string latin = (app_data / "latin.txt").string();
    // The two-byte letter in the first line is valid and must not be reported. In the second line
    // "note: caf" fills columns 1 to 9, so the lone byte E9 stands at column 10.
    std::ofstream(latin, std::ios::binary) << "name: Z\xC3\xBCrich\nnote: caf\xE9\n";
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", latin}, {"options", {{"fatal", true}}}}),
              plain_failure("failed to read file at path: " + latin +
                            ": the file is not UTF-8 text: a malformed byte at line 2 column 10"));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}, {"options", {{"fatal", true}}}}),
              BridgeResult("replaced"));
    EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (app_data / "missing.txt").string()}}));
}

TEST_F(ShellPluginsTest, WritesFilesOthersCannotRead) {
    // The usual umask: the modes must not come from a stricter one.
    const mode_t old_umask = ::umask(022);
    // Reduces a file's status to its permission bits, for comparison with an octal mode.
    auto mode_of = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
    };
    const auto logs = app_data / "logs";
    fs::create_directories(logs);
    // A new file; the log an earlier version wrote open to everyone; a file the user picked outside.
    const auto created = logs / "update.log";
    const auto earlier = logs / "earlier.log";
    std::ofstream(earlier) << "old\n";
    fs::permissions(earlier, fs::perms(0644));
    const auto picked = home.root() / "export.txt";
    std::ofstream(picked) << "x";
    fs::permissions(picked, fs::perms(0644));
    // Without this the scope would refuse the write, as the file lies outside the data folder.
    scope->add_picked(picked, false);

    // The new file and the old log both end at 0600, so a write also tightens a file that already
    // exists in the data folder. The picked file belongs to the user and keeps its 0644. With
    // umask 022 a file created with the usual 0666 would come out as 0644, so the first case
    // cannot pass by accident.
    const struct {
        fs::path path;
        unsigned mode;
    } cases[] = {{created, 0600}, {earlier, 0600}, {picked, 0644}};
    for (const auto& c : cases) {
        // Expectations, not assertions: an assertion would leave the test at once and skip
        // restoring the umask, which belongs to the whole process and would affect later tests.
        EXPECT_TRUE(call("plugin:fs|write_text_file",
                         {{"path", c.path.string()}, {"contents", "line\n"}, {"options", {{"append", true}}}}))
            << c.path;
        EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
    }
    ::umask(old_umask);
}

TEST_F(ShellPluginsTest, RefusesPathsOutsideTheScope) {
    const auto outside = (home.root() / "outside.txt").string();
    std::ofstream(outside) << "secret";
    // The second path starts with the text of the allowed folder and leaves it through "..", so
    // comparing prefixes alone would let it pass. The refusal quotes the path as it was asked for.
    for (const auto& path : {outside, (app_data / ".." / "outside.txt").string()}) {
        EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", path}}),
                  plain_failure("forbidden path: " + path + " is outside the allowed file scope"));
        EXPECT_FALSE(call("plugin:fs|write_text_file", {{"path", path}, {"contents", "x"}}));
    }
    EXPECT_EQ(call("plugin:fs|mkdir", {{"path", "logs"}}), plain_failure("path must be absolute: logs"));
    // Read without the plugin, to show that the refused write did not empty or change the file.
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");

    // The same path is readable once picked, so the refusals above came from the scope and not
    // from the file.
    scope->add_picked(outside, false);
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", outside}}), BridgeResult("secret"));
}

// Links inside the application's data folder lead nowhere outside it, whether their targets exist
// or not (a link to a file not yet written is followed when a file is created): every call is refused
// and nothing outside is read, created or changed. Links that stay inside work as before.
TEST_F(ShellPluginsTest, LinksNeverLeadOutOfTheScope) {
    const auto outside = home.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directories(app_data / "logs");
    // Four ways out: a link to a missing file, one to an existing file, one to a missing folder
    // and one to an existing folder. The missing targets matter because there is nothing there to
    // resolve, yet creating through the link would make the target outside.
    fs::create_symlink(outside / "created.txt", app_data / "dangling");
    fs::create_symlink(outside / "secret.txt", app_data / "to-secret");
    fs::create_symlink(outside / "new-dir", app_data / "dir-dangling");
    fs::create_directory_symlink(outside, app_data / "dir-out");
    auto at = [&](const char* relative) { return (app_data / relative).string(); };

    const std::pair<const char*, nlohmann::json> calls[] = {
        {"plugin:fs|read_text_file", {{"path", at("dangling")}}},
        {"plugin:fs|read_text_file", {{"path", at("to-secret")}}},
        {"plugin:fs|read_text_file", {{"path", at("dir-out/secret.txt")}}},
        {"plugin:fs|write_text_file", {{"path", at("dangling")}, {"contents", "x"}}},
        {"plugin:fs|write_text_file",
         {{"path", at("dangling")}, {"contents", "x"}, {"options", {{"create", false}}}}},
        {"plugin:fs|write_text_file", {{"path", at("to-secret")}, {"contents", "x"}, {"options", {{"append", true}}}}},
        {"plugin:fs|write_text_file", {{"path", at("dir-dangling/file.txt")}, {"contents", "x"}}},
        {"plugin:fs|write_text_file", {{"path", at("dir-out/secret.txt")}, {"contents", "x"}}},
        {"plugin:fs|mkdir", {{"path", at("dir-dangling")}}},
        {"plugin:fs|mkdir", {{"path", at("dir-dangling/sub")}, {"options", {{"recursive", true}}}}},
        {"plugin:fs|mkdir", {{"path", at("dir-out/sub")}}},
        {"plugin:fs|mkdir", {{"path", at("dangling")}, {"options", {{"recursive", true}}}}},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(std::string(command) + " " + args.dump());
        // The refusal names the path that was asked for, not the target of the link, and is the
        // same whether the target exists or not.
        EXPECT_EQ(call(command, args),
                  plain_failure("forbidden path: " + args["path"].get<std::string>() +
                                " is outside the allowed file scope"));
    }
    // One entry must be left. A created.txt, a new-dir or a sub here would mean that a refused
    // call had still created its target.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(outside)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"secret.txt"});
    std::ifstream in(outside / "secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");

    // Inside the scope a link is followed: one to a file not yet written creates it.
    fs::create_symlink("logs/current.log", app_data / "current");
    // The target logs/current.log is relative and so counts from the folder that holds the link,
    // which puts it inside the scope.
    EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", at("current")}, {"contents", "one"}}));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", at("logs/current.log")}}), BridgeResult("one"));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", at("current")}}), BridgeResult("one"));
    // This target is absolute but still inside, so the folder made through the link appears in the
    // real logs folder.
    fs::create_directory_symlink(app_data / "logs", app_data / "logs-link");
    EXPECT_TRUE(call("plugin:fs|mkdir", {{"path", at("logs-link/sub")}}));
    EXPECT_TRUE(fs::is_directory(app_data / "logs" / "sub"));
}

// Only regular files open, and never by waiting: a FIFO (read or written, with nobody at its other
// end) and a device are refused at once. A file with another name (a hard link) is not written,
// since the write would change the file under that name too, wherever it is; it can still be read.
TEST_F(ShellPluginsTest, OpensOnlyRegularFilesWithoutWaitingAndWritesNoFileWithOtherNames) {
    fs::create_directories(app_data);
    const auto fifo = app_data / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Picked so that the scope lets it through; the refusal expected below must then come from the
    // check for a regular file.
    scope->add_picked("/dev/zero", false);
    const auto outside = home.root() / "outside.txt";
    std::ofstream(outside) << "kept";
    const auto linked = app_data / "linked.txt";
    // Both names lie in the temporary home, as a hard link cannot cross file systems. The name
    // inside the scope shares its content with the file outside, and no path check can tell.
    fs::create_hard_link(outside, linked);
    const auto not_regular = [](const std::string& path) {
        return plain_failure("failed to open file at path: " + path + " with error: it is not a regular file");
    };

    struct Case {
        const char* command;
        nlohmann::json args;
        BridgeResult expected;
    };
    // Opening a FIFO normally waits for the other end, so a lost check would make this test hang
    // instead of fail. Writes are tried with and without append, and the linked file is still
    // readable.
    const Case cases[] = {
        {"plugin:fs|read_text_file", {{"path", fifo.string()}}, not_regular(fifo.string())},
        {"plugin:fs|write_text_file", {{"path", fifo.string()}, {"contents", "x"}}, not_regular(fifo.string())},
        {"plugin:fs|write_text_file",
         {{"path", fifo.string()}, {"contents", "x"}, {"options", {{"append", true}}}},
         not_regular(fifo.string())},
        {"plugin:fs|read_text_file", {{"path", "/dev/zero"}}, not_regular("/dev/zero")},
        {"plugin:fs|write_text_file", {{"path", "/dev/zero"}, {"contents", "x"}}, not_regular("/dev/zero")},
        {"plugin:fs|write_text_file",
         {{"path", linked.string()}, {"contents", "changed"}},
         plain_failure("failed to open file at path: " + linked.string() +
                       " with error: it has other names (hard links), which a write would change too")},
        {"plugin:fs|write_text_file",
         {{"path", linked.string()}, {"contents", "changed"}, {"options", {{"append", true}}}},
         plain_failure("failed to open file at path: " + linked.string() +
                       " with error: it has other names (hard links), which a write would change too")},
        {"plugin:fs|read_text_file", {{"path", linked.string()}}, BridgeResult("kept")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(call(c.command, c.args), c.expected);
    }
    // The outside name shows whether the write was refused early enough: opening with truncation
    // before counting the names would already have emptied the file.
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << "neither emptied nor changed";
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Every text of a plug-in call has its bound (a path's, the longest the system takes), checked
// before the plug-in sees the call; the contents a file is written with may be as long as a
// request.
TEST_F(ShellPluginsTest, EveryTextOfAPluginCallHasItsBound) {
    fs::create_directories(app_data);
    const std::string file = (app_data / "notes.txt").string();
    // One byte over the bound: the slash and 4,096 letters make 4,097 bytes.
    const std::string long_path = "/" + std::string(kMaxPluginTextBytes, 'p');
    const std::string mib(std::size_t{1} << 20, 'c');
    // The same file by the longest path the system takes: 4,095 bytes and the NUL that ends it.
    std::string longest = app_data.string();
    while (longest.size() + 12 < kMaxPluginTextBytes) longest += "/.";
    while (longest.size() + 11 < kMaxPluginTextBytes) longest += "/";
    // The first loop stops at 4,084 or 4,085 bytes, depending on the folder's length, and the
    // second adds a slash if one byte is short. With the ten bytes added here that makes 4,095.
    // The "/." steps and doubled slashes do not change which file is meant.
    longest += "/notes.txt";
    ASSERT_EQ(longest.size(), kMaxPluginTextBytes - 1);
    // Takes the length before the bound, while the message prints the bound first. The member is a
    // dotted path into the arguments, and a text in a list goes by the list's name, as in
    // payload.items.
    auto refused = [](const char* command, const std::string& member, std::size_t length, std::size_t max) {
        return plain_failure(fmt::format("invalid arguments for command {}: {} is longer than {} bytes ({} bytes)",
                                         command, member, max, length));
    };
    struct Case {
        const char* command;
        nlohmann::json args;
        BridgeResult expected;
    };
    // No dialog plugin is registered in this fixture, yet its case gets the length refusal, which
    // shows that the bound is checked before a plugin is looked for. Order matters at the end: the
    // last read expects the 1 MiB that the case before it wrote to the same file.
    const Case cases[] = {
        {"plugin:fs|read_text_file", {{"path", long_path}}, refused("plugin:fs|read_text_file", "path", 4097, 4096)},
        {"plugin:fs|write_text_file",
         {{"path", long_path}, {"contents", "x"}},
         refused("plugin:fs|write_text_file", "path", 4097, 4096)},
        {"plugin:fs|mkdir", {{"path", long_path}}, refused("plugin:fs|mkdir", "path", 4097, 4096)},
        {"plugin:path|resolve_directory",
         {{"directory", 14}, {"path", long_path}},
         refused("plugin:path|resolve_directory", "path", 4097, 4096)},
        {"plugin:event|listen",
         {{"event", long_path}, {"handler", 1}},
         refused("plugin:event|listen", "event", 4097, 4096)},
        {"plugin:event|emit",
         {{"event", "e"}, {"payload", {{"items", {"a", mib}}}}},
         refused("plugin:event|emit", "payload.items", mib.size(), 4096)},
        {"plugin:dialog|open",
         {{"options", {{"title", mib}}}},
         refused("plugin:dialog|open", "options.title", mib.size(), 4096)},
        {"plugin:fs|write_text_file",
         {{"path", file}, {"contents", std::string((std::size_t{16} << 20) + 1, 'c')}},
         refused("plugin:fs|write_text_file", "contents", (std::size_t{16} << 20) + 1, std::size_t{16} << 20)},
        // At their bounds they are taken.
        {"plugin:fs|write_text_file", {{"path", file}, {"contents", mib}}, BridgeResult(nullptr)},
        {"plugin:fs|read_text_file", {{"path", longest}}, BridgeResult(mib)},
    };
    for (const auto& c : cases) {
        // The trace is cut short because one case carries over 16 MiB of arguments.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 200));
        EXPECT_EQ(call(c.command, c.args), c.expected);
    }
    // A text of exactly 4,096 bytes is taken, so the bound itself is allowed. The path above had
    // to be one byte shorter because the system counts its closing NUL.
    EXPECT_TRUE(call("plugin:event|listen", {{"event", std::string(kMaxPluginTextBytes, 'e')}, {"handler", 1}}));
}

TEST_F(ShellPluginsTest, AnswersIdentityEventsAndRestart) {
    EXPECT_EQ(call("plugin:app|version"), BridgeResult("1.6.2"));
    EXPECT_EQ(call("plugin:app|identifier"), BridgeResult("app.lanternix"));

    std::vector<nlohmann::json> delivered;
    hub->set_deliverer([&](std::uint64_t, std::string e) -> std::expected<void, std::string> {
        delivered.push_back(nlohmann::json::parse(e));
        return {};
    });
    auto id = call("plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
    ASSERT_TRUE(id);
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "x"}, {"payload", {{"n", 1}}}}));
    // Ending the subscription needs the id that listen returned. The emit after it still succeeds
    // with nobody listening, but nothing is delivered, which leaves the single event checked
    // below.
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", id->parse()}}));
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "x"}}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["payload"], (nlohmann::json{{"n", 1}}));

    EXPECT_EQ(call("plugin:process|restart"), BridgeResult(nullptr));
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace lanternix::shell
