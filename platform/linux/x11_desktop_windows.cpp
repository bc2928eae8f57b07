#include "platform/linux/x11_desktop_windows.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>
#include <QList>
#include <QMutexLocker>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

// The states a window manager writes into WM_STATE.
constexpr quint32 kWithdrawnState = 0;
constexpr quint32 kIconicState = 3;
// Window managers put their frames at most this many levels between the root and the client.
constexpr int kClientSearchDepth = 3;

// Frees what xcb hands out with malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<quint16>(std::strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Text properties come as UTF-8 from modern programs and as Latin-1 (STRING) from old ones.
QString TextOf(xcb_atom_t encoding, const char* data, int length) {
    if (length <= 0 || data == nullptr) {
        return {};
    }
    const QByteArray bytes(data, length);
    return encoding == XCB_ATOM_STRING ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

}  // namespace

struct CX11DesktopWindows::Connection {
    QByteArray display;
    xcb_connection_t* c = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    int screenNumber = 0;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t wmChangeState = XCB_ATOM_NONE;
    xcb_atom_t wmDeleteWindow = XCB_ATOM_NONE;

    ~Connection() {
        if (ewmhReady) {
            xcb_ewmh_connection_wipe(&ewmh);
        }
        if (c != nullptr) {
            xcb_disconnect(c);
        }
    }

    bool Open(const QByteArray& name) {
        display = name;
        c = xcb_connect(name.constData(), &screenNumber);
        if (c == nullptr || xcb_connection_has_error(c) != 0) {
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem <= 0) {
            return false;
        }
        root = screens.data->root;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &ewmh);
        ewmhReady = xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr) != 0;
        if (!ewmhReady) {
            return false;
        }
        wmState = InternAtom(c, "WM_STATE");
        wmChangeState = InternAtom(c, "WM_CHANGE_STATE");
        wmDeleteWindow = InternAtom(c, "WM_DELETE_WINDOW");
        return wmState != XCB_ATOM_NONE && wmChangeState != XCB_ATOM_NONE &&
               wmDeleteWindow != XCB_ATOM_NONE && xcb_connection_has_error(c) == 0;
    }

    // A window manager that is running says so on the root and on a check window of its own
    // that names itself; a stale root property left by one that ended does not count.
    bool HasWindowManager() {
        xcb_window_t check = XCB_WINDOW_NONE;
        if (xcb_ewmh_get_supporting_wm_check_reply(
                &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check, nullptr) == 0) {
            return false;
        }
        xcb_window_t self = XCB_WINDOW_NONE;
        return xcb_ewmh_get_supporting_wm_check_reply(
                   &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &self, nullptr) != 0 &&
               self == check;
    }

    // WM_STATE's first value, or -1 when the window has none.
    qint64 WmState(xcb_window_t window) {
        const auto cookie = xcb_get_property(c, 0, window, wmState, wmState, 0, 2);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (!reply || reply->type != wmState || reply->format != 32 ||
            xcb_get_property_value_length(reply.get()) < 4) {
            return -1;
        }
        return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    }

    bool HasManagedState(xcb_window_t window) {
        const qint64 state = WmState(window);
        return state >= 0 && state != kWithdrawnState;
    }

    std::vector<xcb_window_t> Children(xcb_window_t window) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) {
            return {};
        }
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
    }

    // The first window with WM_STATE below the window, breadth first, down to the given depth.
    xcb_window_t ManagedBelow(xcb_window_t window, int depth) {
        std::vector<xcb_window_t> level = Children(window);
        for (int d = 0; d < depth && !level.empty(); ++d) {
            std::vector<xcb_window_t> next;
            for (const xcb_window_t child : level) {
                if (HasManagedState(child)) {
                    return child;
                }
                if (d + 1 < depth) {
                    const std::vector<xcb_window_t> grandChildren = Children(child);
                    next.insert(next.end(), grandChildren.begin(), grandChildren.end());
                }
            }
            level.swap(next);
        }
        return XCB_WINDOW_NONE;
    }

    // The program's own window for a child of the root: the frame itself when it is the client,
    // else the client a window manager put inside it.
    xcb_window_t ClientOf(xcb_window_t topLevel) {
        if (HasManagedState(topLevel)) {
            return topLevel;
        }
        const xcb_window_t below = ManagedBelow(topLevel, kClientSearchDepth);
        return below != XCB_WINDOW_NONE ? below : topLevel;
    }

    bool Exists(xcb_window_t window, xcb_get_window_attributes_reply_t* attributesOut = nullptr) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (attributes && attributesOut != nullptr) {
            *attributesOut = *attributes;
        }
        return attributes != nullptr;
    }

    QList<xcb_atom_t> Protocols(xcb_window_t window) {
        xcb_icccm_get_wm_protocols_reply_t protocols;
        if (xcb_icccm_get_wm_protocols_reply(
                c, xcb_icccm_get_wm_protocols(c, window, ewmh.WM_PROTOCOLS), &protocols, nullptr) ==
            0) {
            return {};
        }
        QList<xcb_atom_t> atoms;
        for (quint32 i = 0; i < protocols.atoms_len; ++i) {
            atoms.append(protocols.atoms[i]);
        }
        xcb_icccm_get_wm_protocols_reply_wipe(&protocols);
        return atoms;
    }

    bool Minimised(xcb_window_t window) {
        if (WmState(window) == kIconicState) {
            return true;
        }
        xcb_ewmh_get_atoms_reply_t states;
        if (xcb_ewmh_get_wm_state_reply(&ewmh, xcb_ewmh_get_wm_state(&ewmh, window), &states,
                                        nullptr) == 0) {
            return false;
        }
        bool hidden = false;
        for (quint32 i = 0; i < states.atoms_len; ++i) {
            hidden = hidden || states.atoms[i] == ewmh._NET_WM_STATE_HIDDEN;
        }
        xcb_ewmh_get_atoms_reply_wipe(&states);
        return hidden;
    }

    QString Title(xcb_window_t window) {
        xcb_ewmh_get_utf8_strings_reply_t utf8;
        if (xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, window), &utf8,
                                       nullptr) != 0) {
            const QString title =
                QString::fromUtf8(utf8.strings, static_cast<int>(utf8.strings_len));
            xcb_ewmh_get_utf8_strings_reply_wipe(&utf8);
            return title;
        }
        xcb_icccm_get_text_property_reply_t name;
        if (xcb_icccm_get_text_property_reply(c, xcb_icccm_get_wm_name(c, window), &name,
                                              nullptr) == 0) {
            return {};
        }
        const QString title = TextOf(name.encoding, name.name, static_cast<int>(name.name_len));
        xcb_icccm_get_text_property_reply_wipe(&name);
        return title;
    }

    // The listing of one client window; false for windows that are no program's main windows.
    bool Describe(xcb_window_t window, DesktopWindow& out) {
        xcb_get_window_attributes_reply_t attributes{};
        if (!Exists(window, &attributes) || attributes.override_redirect != 0) {
            return false;
        }
        xcb_icccm_get_wm_class_reply_t windowClass;
        if (xcb_icccm_get_wm_class_reply(c, xcb_icccm_get_wm_class(c, window), &windowClass,
                                         nullptr) == 0) {
            return false;
        }
        out.windowClass = QString::fromUtf8(
            windowClass.class_name != nullptr ? windowClass.class_name : windowClass.instance_name);
        xcb_icccm_get_wm_class_reply_wipe(&windowClass);
        quint32 pid = 0;
        const bool hasPid = xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window),
                                                      &pid, nullptr) != 0;
        // Helper windows of toolkits (such as Java's group leader) have neither.
        if (!hasPid && Protocols(window).empty()) {
            return false;
        }
        out.id = window;
        out.pid = hasPid ? pid : 0;
        out.title = Title(window);
        out.minimised = Minimised(window);
        out.visible = attributes.map_state == XCB_MAP_STATE_VIEWABLE && !out.minimised;
        out.geometry = Geometry(window);
        return true;
    }

    // Where the window is on the root, whatever frames a window manager put around it.
    QRect Geometry(xcb_window_t window) {
        XcbReply<xcb_get_geometry_reply_t> size(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!size || !place) {
            return {};
        }
        return QRect(place->dst_x, place->dst_y, size->width, size->height);
    }

    bool Checked(xcb_void_cookie_t cookie) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        return !error && xcb_connection_has_error(c) == 0;
    }

    bool SendToRoot(xcb_window_t window, xcb_atom_t type, quint32 data0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        event.data.data32[0] = data0;
        return Checked(xcb_send_event_checked(
            c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event)));
    }
};

CX11DesktopWindows::CX11DesktopWindows() = default;

CX11DesktopWindows::~CX11DesktopWindows() {
    delete connection_;
}

CX11DesktopWindows::Connection* CX11DesktopWindows::Connected() {
    const QByteArray display = qgetenv("DISPLAY");
    // A display that went away (and perhaps came back under the same name) shows only on the
    // next round trip, so one is made before the connection is trusted again.
    if (connection_ != nullptr && connection_->display == display &&
        xcb_connection_has_error(connection_->c) == 0) {
        XcbReply<xcb_get_input_focus_reply_t> alive(xcb_get_input_focus_reply(
            connection_->c, xcb_get_input_focus(connection_->c), nullptr));
        if (alive) {
            return connection_;
        }
    }
    if (connection_ != nullptr) {
        delete connection_;
        connection_ = nullptr;
    }
    if (connection_ == nullptr && !display.isEmpty()) {
        auto opened = std::make_unique<Connection>();
        if (opened->Open(display)) {
            connection_ = opened.release();
        }
    }
    return connection_;
}

bool CX11DesktopWindows::Reachable() {
    QMutexLocker lock(&mutex_);
    return Connected() != nullptr;
}

QList<DesktopWindow> CX11DesktopWindows::TopLevelWindows() {
    QMutexLocker lock(&mutex_);
    Connection* x = Connected();
    if (x == nullptr) {
        return {};
    }
    QList<DesktopWindow> windows;
    // The root's children come bottom first, which is the stacking order.
    for (const xcb_window_t topLevel : x->Children(x->root)) {
        xcb_get_window_attributes_reply_t attributes{};
        if (!x->Exists(topLevel, &attributes) || attributes.override_redirect != 0) {
            continue;
        }
        DesktopWindow window;
        if (x->Describe(x->ClientOf(topLevel), window)) {
            windows.append(window);
        }
    }
    return windows;
}

bool CX11DesktopWindows::Minimise(quint32 id) {
    QMutexLocker lock(&mutex_);
    Connection* x = Connected();
    // Only a window manager can iconify; without one nothing would happen.
    if (x == nullptr || !x->Exists(id) || !x->HasWindowManager()) {
        return false;
    }
    return x->SendToRoot(id, x->wmChangeState, kIconicState);
}

bool CX11DesktopWindows::Show(quint32 id, bool focus) {
    QMutexLocker lock(&mutex_);
    Connection* x = Connected();
    xcb_get_window_attributes_reply_t attributes{};
    if (x == nullptr || !x->Exists(id, &attributes)) {
        return false;
    }
    // A withdrawn (hidden) window has to be mapped again before anyone can show it; mapping an
    // iconic one asks the window manager to bring it back.
    if (attributes.map_state != XCB_MAP_STATE_VIEWABLE &&
        !x->Checked(xcb_map_window_checked(x->c, id))) {
        return false;
    }
    if (x->HasWindowManager()) {
        return x->Checked(xcb_ewmh_request_change_active_window(&x->ewmh, x->screenNumber, id,
                                                                XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                                XCB_CURRENT_TIME, XCB_WINDOW_NONE));
    }
    const quint32 onTop = XCB_STACK_MODE_ABOVE;
    if (!x->Checked(xcb_configure_window_checked(x->c, id, XCB_CONFIG_WINDOW_STACK_MODE, &onTop))) {
        return false;
    }
    if (!focus) {
        return true;
    }
    // Focus goes only to a viewable window; the map above may still be on its way.
    x->Exists(id, &attributes);
    return attributes.map_state == XCB_MAP_STATE_VIEWABLE &&
           x->Checked(xcb_set_input_focus_checked(x->c, XCB_INPUT_FOCUS_POINTER_ROOT, id,
                                                  XCB_CURRENT_TIME));
}

bool CX11DesktopWindows::Restore(quint32 id) {
    return Show(id, false);
}

bool CX11DesktopWindows::Activate(quint32 id) {
    return Show(id, true);
}

bool CX11DesktopWindows::RequestClose(quint32 id) {
    QMutexLocker lock(&mutex_);
    Connection* x = Connected();
    if (x == nullptr || !x->Exists(id)) {
        return false;
    }
    // Only a program that takes part in the close protocol can be asked; we never kill.
    if (!x->Protocols(id).contains(x->wmDeleteWindow)) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = x->ewmh.WM_PROTOCOLS;
    event.data.data32[0] = x->wmDeleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    return x->Checked(xcb_send_event_checked(x->c, 0, id, XCB_EVENT_MASK_NO_EVENT,
                                             reinterpret_cast<const char*>(&event)));
}

bool CX11DesktopWindows::Move(quint32 id, const QPoint& topLeft) {
    QMutexLocker lock(&mutex_);
    Connection* x = Connected();
    if (x == nullptr || !x->Exists(id)) {
        return false;
    }
    // A window manager gets the request and places its frame so the window lands there.
    const quint32 values[] = {static_cast<quint32>(topLeft.x()), static_cast<quint32>(topLeft.y())};
    return x->Checked(
        xcb_configure_window_checked(x->c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
}

ADesktopWindows* ReachableSystemDesktopWindows() {
    static CX11DesktopWindows desktop;
    return desktop.Reachable() ? &desktop : nullptr;
}

}  // namespace platform
