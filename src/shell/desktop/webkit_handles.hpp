#pragma once
// Owning handles for the WebKitGTK and libsoup types that are not GObjects (boxed types with
// their own unref), on the same template as the GLib handles. GObjects (views, responses,
// JSCValue, streams) use `platform::os::GObjectPtr`.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/os/glib_handles.hpp"

namespace lanternix::shell::desktop {

using platform::os::adopt;
using platform::os::GBytesPtr;
using platform::os::GCharPtr;
using platform::os::GErrorPtr;
using platform::os::GObjectPtr;
using platform::os::out_ptr;
using platform::os::retain;
using platform::os::UniqueHandle;

using SoupMessageHeadersPtr = UniqueHandle<SoupMessageHeaders, soup_message_headers_unref>;
using UserScriptPtr = UniqueHandle<WebKitUserScript, webkit_user_script_unref>;
using ScriptMessageReplyPtr = UniqueHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using ApplicationInfoPtr = UniqueHandle<WebKitApplicationInfo, webkit_application_info_unref>;

// Takes a reference of its own on a script message's reply.
inline ScriptMessageReplyPtr retain(WebKitScriptMessageReply* reply) {
    return ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply));
}

}  // namespace lanternix::shell::desktop
