// A desktop portal that offers global shortcuts (org.freedesktop.portal.GlobalShortcuts, version
// 1) on the session bus it is started on, for the tests of a desktop whose portal binds the keys:
// Debian 12's portal has no such interface. It checks what the real portal checks — the
// signatures and option types of each call, the request and session paths made of the caller's
// name and tokens, that a session named is the caller's own and takes its shortcuts once, that
// shortcut ids are unique — and answers the way the real one does, with Response signals sent to
// the caller alone.
//
// The test steers it over its own interface, org.tolvi.test.FakePortal at /org/tolvi/test/FakePortal:
//   Answer(u code, a{ss} triggers)   how the next binds are answered: 0 binds (a trigger given
//                                    for an id is the key the "user" chose instead, "" none),
//                                    1 the user cancelled, 2 the desktop refused
//   Hold(b)                          answers wait until Hold(false), as while a dialog is open
//   Activate(s id) → b               a press and release of the live shortcut `id`
//   EndSessions()                    the desktop ends every session (Closed)
//   Bound() → as                     the live sessions' shortcuts: "id\tdescription\tpreferred"
//   Sessions() → u                   the live sessions
//   Refusals() → as                  every call it refused, with the reason

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// Serves D-Bus calls out of one global state, g, which portal calls and the test's control calls
// both read and change. A portal call is checked first, then gets a request path as its reply and
// a Response signal on that path carrying the result. Session creation and listing respond at
// once, while a bind's answer passes through Later, where the control side can hold it back.
// Sessions and requests are keyed by object path and remember the caller that opened them, which
// decides who may use them and who receives the signals. Everything runs from the event loop, so a
// deferred answer must look its session up again.
const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kControlPath = QStringLiteral("/org/tolvi/test/FakePortal");
const QString kControl = QStringLiteral("org.tolvi.test.FakePortal");

// One shortcut as it travels on the bus, (sa{sv}): used both for what a caller asks and for what
// is answered. The two stream operators below define that wire form.
struct Shortcut {
    QString Id;
    QVariantMap Properties;
};

// The fields go inside one structure, id first, so that a list of these has the signature
// a(sa{sv}) that BindShortcuts checks for. Changing the order or dropping the structure changes
// the type on the wire.
QDBusArgument& operator<<(QDBusArgument& arg, const Shortcut& s)
{
    arg.beginStructure();
    arg << s.Id << s.Properties;
    arg.endStructure();
    return arg;
}

// Must read exactly what the operator above writes, in the same order.
const QDBusArgument& operator>>(const QDBusArgument& arg, Shortcut& s)
{
    arg.beginStructure();
    arg >> s.Id >> s.Properties;
    arg.endStructure();
    return arg;
}

} // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(Shortcut)

namespace {

// What is kept for one session between CreateSession and its end by Close, by EndSessions or by
// its owner leaving the bus.
struct Session {
    QString Owner;
    // Set as soon as a bind is accepted, before its answer, and not reset: a bind the user cancels
    // still uses up the session's one bind.
    bool Bound = false;
    QList<Shortcut> Shortcuts; // as answered
    // The shortcuts as the caller sent them, filled when the bind is accepted. Bound() reads
    // these, while Activate looks at Shortcuts, which stays empty until a bind is answered with
    // code 0.
    std::vector<Shortcut> Asked;
};

// The whole of the fake's memory. A path is in Requests only while its Response is still owed, and
// in Sessions only while the session lives.
struct State {
    QDBusConnection* Bus = nullptr;
    std::map<QString, QString> Requests; // path → owner
    std::map<QString, Session> Sessions; // path → session
    // Code and Triggers stay in force for later binds until the next Answer; a bind does not use
    // them up.
    uint Code = 0;
    QMap<QString, QString> Triggers;
    bool Holding = false;
    // Answers put off while Holding, in the order their binds came.
    std::vector<std::function<void()>> Held;
    QStringList Refusals;
};

State g;

// Drops the leading colon of a unique bus name and turns dots into underscores, since an object
// path allows neither: ":1.42" becomes "1_42".
QString SenderPart(const QString& sender)
{
    QString part = sender.mid(1);
    part.replace(QLatin1Char('.'), QLatin1Char('_'));
    return part;
}

// Tokens become the last element of an object path, where D-Bus allows just these characters. An
// empty token fails too, so callers put in a default before asking.
bool ValidToken(const QString& token)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_]+$"));
    return valid.match(token).hasMatch();
}

// Ends a call with an error reply and records it for Refusals(). A handler must return after this
// without sending a reply of its own.
void Refuse(const QDBusMessage& call, const QString& name, const QString& text)
{
    g.Refusals << call.member() + QStringLiteral(": ") + text;
    std::fprintf(stderr, "fake portal: %s refused: %s\n", qPrintable(call.member()), qPrintable(text));
    g.Bus->send(call.createErrorReply(name, text));
}

void InvalidArgument(const QDBusMessage& call, const QString& text)
{
    Refuse(call, QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"), text);
}

// Whether the call's arguments are of the method's types; refused if not, as the bus library of
// the real portal does.
bool SignatureIs(const QDBusMessage& call, const char* signature)
{
    // The handlers index into the arguments with at(), so this has to pass first: with the
    // signature matched, each argument is known to be there and of its type.
    if (call.signature() == QLatin1String(signature)) {
        return true;
    }
    Refuse(call, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
           QStringLiteral("Type of message, \"(%1)\", does not match \"(%2)\"")
               .arg(call.signature(), QLatin1String(signature)));
    return false;
}

// The option `key` of `options`, when present, must be of `type`.
bool OptionTyped(const QVariantMap& options, const QString& key, int type)
{
    // The type must match exactly, because toString() would convert: a handle_token sent as the
    // number 5 would otherwise pass as "5". A missing option is fine.
    return !options.contains(key) || options.value(key).userType() == type;
}

// Sends the Response that ends a request, to its owner alone, and forgets the request. Its path is
// free again afterwards, so the caller may reuse the token.
void Respond(const QString& request, uint code, const QVariantMap& results)
{
    const auto it = g.Requests.find(request);
    if (it == g.Requests.end()) {
        return; // closed by the caller meanwhile
    }
    // Built before the erase, since the owner's name is read from the entry.
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(it->second, request, kRequest, QStringLiteral("Response"));
    signal << code << results;
    g.Requests.erase(it);
    g.Bus->send(signal);
}

// A request object for the call: its path from the caller's name and the handle token, or
// empty (the call refused) when one of that path is open.
QString OpenRequest(const QDBusMessage& call, const QVariantMap& options)
{
    // Numbers the requests of callers that give no token: portal1, portal2 and so on, counted
    // across all callers.
    static int next = 0;
    QString token = options.value(QStringLiteral("handle_token")).toString();
    if (token.isEmpty()) {
        token = QStringLiteral("portal%1").arg(++next);
    }
    if (!ValidToken(token)) {
        InvalidArgument(call, QStringLiteral("Invalid token"));
        return {};
    }
    // For the caller ":1.42" and the token "t1" this ends in /request/1_42/t1, a path the caller
    // can work out itself and subscribe to before it makes the call.
    const QString path =
        kRoot + QStringLiteral("/request/") + SenderPart(call.service()) + QLatin1Char('/') + token;
    if (g.Requests.count(path) != 0) {
        Refuse(call, QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("Request exists"));
        return {};
    }
    // Open from here until Respond or the caller's Close removes it. Handlers therefore call this
    // after their other checks: a call refused later would leave a request that nobody answers.
    g.Requests[path] = call.service();
    return path;
}

// "CTRL+d" as a desktop describes it: "Ctrl+D".
QString Describe(const QString& trigger)
{
    // An empty trigger has no parts and gives an empty string, which stands for no key.
    QStringList parts = trigger.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        // Only the four modifier names are translated. Other parts just get a capital first
        // letter, so "LOGO+SHIFT+d" becomes "Meta+Shift+D" and "Return" stays as it is.
        part = part == QLatin1String("CTRL")    ? QStringLiteral("Ctrl")
               : part == QLatin1String("ALT")   ? QStringLiteral("Alt")
               : part == QLatin1String("SHIFT") ? QStringLiteral("Shift")
               : part == QLatin1String("LOGO")  ? QStringLiteral("Meta")
                                                : part.left(1).toUpper() + part.mid(1);
    }
    return parts.join(QLatin1Char('+'));
}

// Runs the answer from the event loop, never inside the call being handled, or keeps it until
// Hold(false). By then the session may be gone and the settings changed, so the answer must carry
// copies and find its session by path.
void Later(std::function<void()> answer)
{
    if (g.Holding) {
        g.Held.push_back(std::move(answer));
    } else {
        QTimer::singleShot(0, std::move(answer));
    }
}

// Opens a session for the caller and answers at once with its path. Hold and Answer have no effect
// here, as the answer does not go through Later.
void CreateSession(const QDBusMessage& call)
{
    if (!SignatureIs(call, "a{sv}")) {
        return;
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().at(0));
    if (!OptionTyped(options, QStringLiteral("handle_token"), QMetaType::QString) ||
        !OptionTyped(options, QStringLiteral("session_handle_token"), QMetaType::QString)) {
        InvalidArgument(call, QStringLiteral("Option of the wrong type"));
        return;
    }
    QString token = options.value(QStringLiteral("session_handle_token")).toString();
    // The default counts the live sessions of all callers: with two open, the next is session3.
    if (token.isEmpty()) {
        token = QStringLiteral("session%1").arg(g.Sessions.size() + 1);
    }
    if (!ValidToken(token)) {
        InvalidArgument(call, QStringLiteral("Invalid token"));
        return;
    }
    const QString session =
        kRoot + QStringLiteral("/session/") + SenderPart(call.service()) + QLatin1Char('/') + token;
    if (g.Sessions.count(session) != 0) {
        Refuse(call, QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("Session exists"));
        return;
    }
    // The session is stored only after the request has opened, so a bad or repeated handle_token
    // leaves no session behind.
    const QString request = OpenRequest(call, options);
    if (request.isEmpty()) {
        return;
    }
    g.Sessions[session] = Session{call.service(), false, {}, {}};
    // The answer goes out before the reply, as the real portal may send it: a caller that
    // subscribes only once the call returned misses it.
    QVariantMap results;
    results.insert(QStringLiteral("session_handle"), session);
    // The handle is sent as a plain string, not as an object path, unlike the request path in the
    // reply.
    Respond(request, 0, results);
    g.Bus->send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
}

// The session the call names, when the call has the method's `signature` and the session is
// the caller's.
Session* CallersSession(const QDBusMessage& call, const char* signature)
{
    if (!SignatureIs(call, signature)) {
        return nullptr;
    }
    const QString path = call.arguments().at(0).value<QDBusObjectPath>().path();
    const auto it = g.Sessions.find(path);
    // A path that does not exist and a session of another caller get the same error, so a caller
    // cannot tell the two apart.
    if (it == g.Sessions.end() || it->second.Owner != call.service()) {
        InvalidArgument(call, QStringLiteral("Invalid session"));
        return nullptr;
    }
    // Points into the map and holds until this session is erased. It is good for the rest of the
    // call but must not be captured by a deferred answer.
    return &it->second;
}

// Checks the whole call before changing anything, marks the session bound, replies with the
// request path and leaves the outcome to a deferred answer.
void BindShortcuts(const QDBusMessage& call)
{
    Session* session = CallersSession(call, "oa(sa{sv})sa{sv}");
    if (session == nullptr) {
        return;
    }
    if (session->Bound) {
        Refuse(call, QStringLiteral("org.freedesktop.portal.Error.Failed"),
               QStringLiteral("Shortcuts already bound on this session"));
        return;
    }
    QList<Shortcut> asked;
    // The list arrives still packed in a QDBusArgument, as Qt unpacks only basic types itself; the
    // stream operators above read each entry.
    call.arguments().at(1).value<QDBusArgument>() >> asked;
    QStringList ids;
    for (const Shortcut& s : asked) {
        // ids holds those already passed, so for "a", "b", "a" the third entry refuses the call,
        // and nothing has been stored by then.
        if (s.Id.isEmpty() || ids.contains(s.Id)) {
            InvalidArgument(call, QStringLiteral("Shortcut ids must be unique and not empty: ") + s.Id);
            return;
        }
        if (!OptionTyped(s.Properties, QStringLiteral("description"), QMetaType::QString) ||
            !OptionTyped(s.Properties, QStringLiteral("preferred_trigger"), QMetaType::QString)) {
            InvalidArgument(call, QStringLiteral("Shortcut property of the wrong type: ") + s.Id);
            return;
        }
        ids << s.Id;
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().at(3));
    if (!OptionTyped(options, QStringLiteral("handle_token"), QMetaType::QString)) {
        InvalidArgument(call, QStringLiteral("Option of the wrong type"));
        return;
    }
    const QString request = OpenRequest(call, options);
    if (request.isEmpty()) {
        return;
    }
    // Set before the answer is queued, so a second bind is refused even while the first one waits
    // under Hold.
    session->Bound = true;
    session->Asked.assign(asked.begin(), asked.end());
    const QString path = call.arguments().at(0).value<QDBusObjectPath>().path();
    // The reply goes out before the answer can run, so here, unlike in CreateSession, the caller
    // has the request path before the Response.
    g.Bus->send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // Settled now rather than when the answer runs: after Hold(true), a bind, Answer(1, {}) and
    // Hold(false), that bind is still answered with the earlier code.
    const uint code = g.Code;
    const QMap<QString, QString> triggers = g.Triggers;
    Later([path, request, asked, code, triggers] {
        // The session may have been closed, or its owner gone, while the answer waited; then no
        // Response is sent.
        const auto it = g.Sessions.find(path);
        if (it == g.Sessions.end()) {
            return;
        }
        // Shortcuts is left empty on a cancelled or refused bind, so Activate finds nothing to
        // press in this session.
        if (code != 0) {
            Respond(request, code, {});
            return;
        }
        QList<Shortcut> given;
        for (const Shortcut& s : asked) {
            const QString trigger =
                triggers.contains(s.Id)
                    ? triggers.value(s.Id)
                    : Describe(s.Properties.value(QStringLiteral("preferred_trigger")).toString());
            QVariantMap properties;
            properties.insert(QStringLiteral("description"),
                              s.Properties.value(QStringLiteral("description")));
            properties.insert(QStringLiteral("trigger_description"), trigger);
            given.append({s.Id, properties});
        }
        // From here on Activate can find these shortcuts, and ListShortcuts returns them.
        it->second.Shortcuts = given;
        QVariantMap results;
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(given));
        Respond(request, 0, results);
    });
}

// Answers at once, whatever Hold says, with the shortcuts as last answered. The list is empty
// before a bind has succeeded.
void ListShortcuts(const QDBusMessage& call)
{
    Session* session = CallersSession(call, "oa{sv}");
    if (session == nullptr) {
        return;
    }
    const QString request = OpenRequest(call, qdbus_cast<QVariantMap>(call.arguments().at(1)));
    if (request.isEmpty()) {
        return;
    }
    g.Bus->send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QVariantMap results;
    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(session->Shortcuts));
    Respond(request, 0, results);
}

// The XML for the object at this path. Requests and sessions are looked up in the live maps, so
// each can be introspected only while it exists; other paths give an empty string.
QString Introspection(const QString& path)
{
    if (path == kRoot) {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"handle\" direction=\"out\"/></method>"
            "<method name=\"BindShortcuts\"><arg type=\"o\" name=\"session_handle\" direction=\"in\"/>"
            "<arg type=\"a(sa{sv})\" name=\"shortcuts\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"parent_window\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"request_handle\" direction=\"out\"/></method>"
            "<method name=\"ListShortcuts\"><arg type=\"o\" name=\"session_handle\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
            "<arg type=\"o\" name=\"request_handle\" direction=\"out\"/></method>"
            "<signal name=\"Activated\"><arg type=\"o\" name=\"session_handle\"/><arg type=\"s\" "
            "name=\"shortcut_id\"/>"
            "<arg type=\"t\" name=\"timestamp\"/><arg type=\"a{sv}\" name=\"options\"/></signal>"
            "<signal name=\"Deactivated\"><arg type=\"o\" name=\"session_handle\"/><arg type=\"s\" "
            "name=\"shortcut_id\"/>"
            "<arg type=\"t\" name=\"timestamp\"/><arg type=\"a{sv}\" name=\"options\"/></signal>"
            "<signal name=\"ShortcutsChanged\"><arg type=\"o\" name=\"session_handle\"/>"
            "<arg type=\"a(sa{sv})\" name=\"shortcuts\"/></signal>"
            "<property name=\"version\" type=\"u\" access=\"read\"/>"
            "</interface>");
    }
    if (g.Requests.count(path) != 0) {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Request\"><method name=\"Close\"/>"
                              "<signal name=\"Response\"><arg type=\"u\" name=\"response\"/>"
                              "<arg type=\"a{sv}\" name=\"results\"/></signal></interface>");
    }
    if (g.Sessions.count(path) != 0) {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Session\"><method name=\"Close\"/>"
                              "<signal name=\"Closed\"><arg type=\"a{sv}\" name=\"details\"/></signal>"
                              "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    }
    return {};
}

// Sends the press and then the release to the session's owner alone, both with the same time in
// milliseconds. The time must be a qulonglong to go out as the type t that the signals declare.
void EmitPress(const QString& path, const Session& session, const QString& id)
{
    const qulonglong now = static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch());
    for (const char* name : {"Activated", "Deactivated"}) {
        QDBusMessage signal =
            QDBusMessage::createTargetedSignal(session.Owner, kRoot, kShortcuts, QString::fromLatin1(name));
        signal << QVariant::fromValue(QDBusObjectPath(path)) << id << now << QVariantMap();
        g.Bus->send(signal);
    }
}

// Handles calls to the root object and to the request and session paths below it. True means a
// reply or an error has been sent; false hands the call back to Qt.
bool HandlePortal(const QDBusMessage& call)
{
    const QString path = call.path();
    const QString iface = call.interface();
    const QString member = call.member();
    if (iface == QLatin1String("org.freedesktop.DBus.Properties")) {
        // value() gives an empty variant where an argument is missing, so a Properties call with
        // too few arguments gets an error reply. No signature check has run at this point, and
        // at() would read past the end.
        const QString wanted = call.arguments().value(0).toString();
        const bool shortcuts = path == kRoot && wanted == kShortcuts;
        const bool session = g.Sessions.count(path) != 0 && wanted == kSession;
        if (!shortcuts && !session) {
            g.Bus->send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                              QStringLiteral("No such interface ") + wanted));
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            // Unsigned on purpose: the property is declared with type u, and a plain 1 would go
            // out as i.
            all.insert(QStringLiteral("version"), 1u);
            g.Bus->send(call.createReply(all));
        } else if (member == QLatin1String("Get") &&
                   call.arguments().value(1).toString() == QLatin1String("version")) {
            // Get returns a variant, so the number is wrapped in QDBusVariant; in GetAll the map's
            // values are variants already.
            g.Bus->send(call.createReply(QVariant::fromValue(QDBusVariant(1u))));
        } else {
            g.Bus->send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                              QStringLiteral("No such property")));
        }
        return true;
    }
    if (path == kRoot && iface == kShortcuts) {
        if (member == QLatin1String("CreateSession")) {
            CreateSession(call);
        } else if (member == QLatin1String("BindShortcuts")) {
            BindShortcuts(call);
        } else if (member == QLatin1String("ListShortcuts")) {
            ListShortcuts(call);
        } else {
            return false;
        }
        return true;
    }
    if (member == QLatin1String("Close") && iface == kRequest) {
        // Removing the entry is what withdraws the answer: Respond then finds no owner for the
        // path and sends nothing. The reply is the same whether or not an entry was removed.
        const auto it = g.Requests.find(path);
        if (it != g.Requests.end() && it->second == call.service()) {
            g.Requests.erase(it);
        }
        g.Bus->send(call.createReply());
        return true;
    }
    if (member == QLatin1String("Close") && iface == kSession) {
        const auto it = g.Sessions.find(path);
        if (it == g.Sessions.end() || it->second.Owner != call.service()) {
            Refuse(call, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                   QStringLiteral("No session"));
            return true;
        }
        // No Closed signal follows, since the caller ended the session itself; that signal is sent
        // by EndSessions.
        g.Sessions.erase(it);
        g.Bus->send(call.createReply());
        return true;
    }
    return false;
}

// The test's side of g. Members that take arguments are matched together with their signature, so
// the at() calls below are in range and a call of the wrong type falls through to false.
bool HandleControl(const QDBusMessage& call)
{
    const QString member = call.member();
    const QList<QVariant> args = call.arguments();
    if (member == QLatin1String("Answer") && call.signature() == QLatin1String("ua{ss}")) {
        g.Code = args.at(0).toUInt();
        g.Triggers.clear();
        const QDBusArgument map = args.at(1).value<QDBusArgument>();
        map >> g.Triggers;
        g.Bus->send(call.createReply());
    } else if (member == QLatin1String("Hold") && call.signature() == QLatin1String("b")) {
        g.Holding = args.at(0).toBool();
        if (!g.Holding) {
            // The queue is emptied in one step and the answers are posted to the event loop in
            // their order, so they run after the reply to Hold has been sent.
            for (auto& answer : std::exchange(g.Held, {})) {
                QTimer::singleShot(0, std::move(answer));
            }
        }
        g.Bus->send(call.createReply());
    } else if (member == QLatin1String("Activate") && call.signature() == QLatin1String("s")) {
        const QString id = args.at(0).toString();
        bool found = false;
        for (const auto& [path, session] : g.Sessions) {
            for (const Shortcut& s : session.Shortcuts) {
                // Only the first match is pressed, in the order of the session paths, even if
                // several sessions have the same id.
                if (s.Id == id && !found) {
                    EmitPress(path, session, id);
                    found = true;
                }
            }
        }
        g.Bus->send(call.createReply(found));
    } else if (member == QLatin1String("EndSessions")) {
        // The signals need each session's path and owner, so they are sent before the map is
        // cleared. Bind answers still waiting find their session gone and send nothing.
        for (const auto& [path, session] : g.Sessions) {
            QDBusMessage closed =
                QDBusMessage::createTargetedSignal(session.Owner, path, kSession, QStringLiteral("Closed"));
            closed << QVariantMap();
            g.Bus->send(closed);
        }
        g.Sessions.clear();
        g.Bus->send(call.createReply());
    } else if (member == QLatin1String("Bound")) {
        QStringList lines;
        for (const auto& [path, session] : g.Sessions) {
            // The trigger is shown as the caller wrote it, "CTRL+d" and not "Ctrl+D", and a bind
            // appears here as soon as it is accepted, even if it is held or cancelled later.
            for (const Shortcut& s : session.Asked) {
                lines << s.Id + QLatin1Char('\t') +
                             s.Properties.value(QStringLiteral("description")).toString() +
                             QLatin1Char('\t') +
                             s.Properties.value(QStringLiteral("preferred_trigger")).toString();
            }
        }
        g.Bus->send(call.createReply(lines));
    } else if (member == QLatin1String("Sessions")) {
        g.Bus->send(call.createReply(static_cast<uint>(g.Sessions.size())));
    } else if (member == QLatin1String("Refusals")) {
        g.Bus->send(call.createReply(g.Refusals));
    } else {
        return false;
    }
    return true;
}

// Passes the calls Qt delivers for a path to the portal or the control handler. Virtual objects
// are used because request and session paths come and go at run time, with no QObject behind them.
class Objects final : public QDBusVirtualObject {
public:
    explicit Objects(bool control) : m_control(control) {}

    QString introspect(const QString& path) const override
    {
        return m_control ? QString() : Introspection(path);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return m_control ? HandleControl(message) : HandlePortal(message);
    }

private:
    bool m_control;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Qt has to know both types before the first message that holds a shortcut list is read or
    // written.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // g.Bus points at this local variable, which is good for as long as exec() runs and calls are
    // handled.
    g.Bus = &bus;
    Objects portal(false);
    Objects control(true);
    // SubPath brings in the request and session paths below the root as well; the control object
    // answers at its own path only.
    if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, &portal, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(kControlPath, &control)) {
        std::fprintf(stderr, "fake portal: no session bus\n");
        return 1;
    }
    // A caller that leaves takes its sessions and requests with it, as with the real portal.
    QObject::connect(bus.interface(), &QDBusConnectionInterface::serviceUnregistered, &app,
                     [](const QString& name) {
                         for (auto it = g.Sessions.begin(); it != g.Sessions.end();) {
                             // Owner is the caller's unique name, so it matches when the
                             // connection itself goes away, not when the caller gives up a
                             // well-known name. erase returns the next entry, which keeps the loop
                             // valid.
                             it = it->second.Owner == name ? g.Sessions.erase(it) : std::next(it);
                         }
                     });
    // The name last: a client that sees it finds every object in place.
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: the portal's name is taken\n");
        return 1;
    }
    return app.exec();
}
