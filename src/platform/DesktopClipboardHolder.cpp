#include "platform/DesktopClipboardHolder.h"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Whether the process runs a Wine loader (wine, wine64, their preloaders, under any prefix path).
bool RunsWine(pid_t pid) {
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return QFileInfo(exe).fileName().startsWith(QStringLiteral("wine"));
}

}  // namespace

DesktopClipboardOwner DesktopClipboardOwnerNow() {
    using enum DesktopClipboardHolder;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return {};
    static constexpr char kClipboard[] = "CLIPBOARD";
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kClipboard - 1, kClipboard), nullptr));
    if (!atom) return {};
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    if (!owner) return {};
    if (owner->owner == XCB_NONE) return {Nobody, 0};
    // The X server knows which local process made the window; a window of a client on another
    // machine, or a server without the extension, tells none.
    // Only the process id is asked for, so every answer is one: a single 32-bit value.
    xcb_res_client_id_spec_t wanted{owner->owner, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const Reply<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &wanted), nullptr));
    if (!ids) return {Unknown, owner->owner};
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) != 1) continue;
        const auto pid = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
        if (pid == ::getpid()) return {ThisProgram, owner->owner};
        return {RunsWine(pid) ? Wine : Other, owner->owner};
    }
    return {Other, owner->owner};
}

DesktopClipboardHolder DesktopClipboardHeldBy() {
    return DesktopClipboardOwnerNow().holder;
}

}  // namespace platform
