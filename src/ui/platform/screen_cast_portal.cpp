/*
 * Drives the desktop portal's screen-cast handshake over the session bus as a chain of requests.
 * Start sends CreateSession, and every later step is sent from Response, which runs when the
 * portal's signal for the previous request arrives; m_step says which answer is awaited. Call
 * sends one request and keeps its object path in m_request, so answers to older requests can be
 * told apart. The chain ends in Finish with the streams and a PipeWire descriptor, or in Fail,
 * which also tears the session down. Close, called directly or by a new Start, drops the callback
 * uncalled.
 */
#include "ui/platform/screen_cast_portal.h"

#include "core/logger/logger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

#include <atomic>

namespace tolvi {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Kept as uint because a QVariant carries its C++ type onto the bus: these options are unsigned
// 32-bit values to the portal, and a plain int would be sent as a signed one.
constexpr uint kMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kPersistUntilRevoked = 2;

// The request path the portal will use for `token`: the caller's unique name without its colon,
// dots made underscores.
QString RequestPath(const QString& token)
{
    // With the unique name ":1.42" and the token "tolvi3", the result is
    // /org/freedesktop/portal/desktop/request/1_42/tolvi3.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Reads the "streams" result, an array of (node id, property map) structures. A missing or
// differently typed value yields an empty list, which Response treats as no screen chosen.
std::vector<ScreenCastPortal::Stream> StreamsOf(const QVariant& value)
{
    std::vector<ScreenCastPortal::Stream> streams;
    // The const matters: QDBusArgument overloads beginStructure and endStructure, and only the
    // const versions read; the others write.
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) {
        return streams;
    }
    arg.beginArray();
    while (!arg.atEnd()) {
        ScreenCastPortal::Stream stream;
        QVariantMap properties;
        arg.beginStructure();
        arg >> stream.Node >> properties;
        arg.endStructure();
        // Position and size are both optional. Without a size the width and height stay 0, so
        // Place is an empty rectangle even when a position was given.
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        if (properties.contains(QStringLiteral("position"))) {
            const QDBusArgument pos = properties.value(QStringLiteral("position")).value<QDBusArgument>();
            pos.beginStructure();
            pos >> x >> y;
            pos.endStructure();
        }
        if (properties.contains(QStringLiteral("size"))) {
            const QDBusArgument size = properties.value(QStringLiteral("size")).value<QDBusArgument>();
            size.beginStructure();
            size >> w >> h;
            size.endStructure();
        }
        stream.Place = QRect(x, y, w, h);
        streams.push_back(stream);
    }
    arg.endArray();
    return streams;
}

// The last part of a request's or a session's object path. The portal makes the path from the
// caller's bus name and this token, and every portal object of the program calls from the same
// bus connection: one counter for all of them, so that a new grabber never asks for the path of
// an earlier one's session, which the wlroots portal refuses.
QString NextHandleToken()
{
    // Counts up before use, so the first token is "tolvi1". One Start takes two at once: the
    // session's token first, then the one Call adds for the request.
    static std::atomic<int> tokens{0};
    return QStringLiteral("tolvi%1").arg(++tokens);
}

} // namespace

ScreenCastPortal::ScreenCastPortal() = default;

// May block for up to three seconds while an open session is being closed.
ScreenCastPortal::~ScreenCastPortal()
{
    Close();
}

// Sends one portal request and waits up to ten seconds for it to be accepted. An empty Error means
// only that; the outcome comes later through Response. On failure the subscription stays until the
// caller's Fail removes it.
Error ScreenCastPortal::Call(const QString& method, const QList<QVariant>& arguments, QVariantMap options)
{
    const QString token = NextHandleToken();
    options.insert(QStringLiteral("handle_token"), token);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Just one request is listened to at a time, so the previous subscription goes before
    // m_request is overwritten and its path lost.
    if (!m_request.isEmpty()) {
        bus.disconnect(kService, m_request, kRequest, QStringLiteral("Response"), this,
                       SLOT(Response(uint, QVariantMap, QDBusMessage)));
    }
    // Subscribed before the call: the answer may come before the call returns.
    m_request = RequestPath(token);
    // The slot is looked up by this text at run time, so it must match the declaration in the
    // header. The trailing QDBusMessage gives Response the path the signal came from.
    bus.connect(kService, m_request, kRequest, QStringLiteral("Response"), this,
                SLOT(Response(uint, QVariantMap, QDBusMessage)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QList<QVariant> all = arguments;
    // The portal's methods take the options map as their last argument.
    all.append(options);
    message.setArguments(all);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        LogInfo("screen cast portal call failed",
                {{"method", method.toStdString()}, {"error", reply.errorName().toStdString()}});
        const QString name = reply.errorName();
        // These names mean that the portal or its ScreenCast interface is absent or silent, so the
        // user is told what to install; other errors are shown with the portal's own message.
        if (name.contains(QLatin1String("ServiceUnknown")) || name.contains(QLatin1String("UnknownMethod")) ||
            name.contains(QLatin1String("UnknownInterface")) ||
            name.contains(QLatin1String("UnknownObject")) || name.contains(QLatin1String("NoReply")) ||
            name.contains(QLatin1String("Disconnected"))) {
            return Error(kNoScreenCastPortal);
        }
        return Error("截图失败: 桌面的屏幕录制接口出错 (" + reply.errorMessage().toStdString() +
                     "). 请再按 ▶ 重试");
    }
    return {};
}

void ScreenCastPortal::Start(const std::string& restoreToken, std::function<void(Result<Started>)> done)
{
    // Ends an earlier session and discards its callback before the new one is stored; in the other
    // order Close would wipe the new callback.
    Close();
    m_done = std::move(done);
    m_restoreToken = restoreToken;
    m_step = Step::Creating;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), NextHandleToken());
    // When this first call fails, `done` runs before Start returns.
    if (Error err = Call(QStringLiteral("CreateSession"), {}, options)) {
        Fail(err);
    }
}

void ScreenCastPortal::Response(uint code, const QVariantMap& results, const QDBusMessage& message)
{
    // A signal already queued for a request or session given up since is not this one's.
    if (message.path() != m_request) {
        return;
    }
    LogInfo("screen cast portal answer",
            {{"step", std::to_string(static_cast<int>(m_step))}, {"code", std::to_string(code)}});
    if (code == 1) {
        LogInfo("screen choice refused");
        Fail(Error(kScreenChoiceRefused, ErrorKind::Cancelled));
        return;
    }
    // Zero is success and 1, handled above, is the user's refusal; whatever else arrives is
    // reported with its number.
    if (code != 0) {
        Fail(Error("截图失败: 桌面没能开始共享屏幕 (应答 " + std::to_string(code) + "). 请再按 ▶ 重试"));
        return;
    }
    switch (m_step) {
    case Step::Creating: {
        // Accepted as a string or as an object path, whichever type the variant holds.
        m_session = results.value(QStringLiteral("session_handle")).toString();
        if (m_session.isEmpty()) {
            m_session = results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
        }
        QDBusConnection::sessionBus().connect(kService, m_session, kSession, QStringLiteral("Closed"), this,
                                              SLOT(SessionClosed(QVariantMap, QDBusMessage)));
        // Advanced before the call, so that the next answer is matched to SelectSources.
        m_step = Step::Selecting;
        QVariantMap options;
        options.insert(QStringLiteral("types"), kMonitor);
        // Every monitor the range may lie on is readable.
        options.insert(QStringLiteral("multiple"), true);
        options.insert(QStringLiteral("cursor_mode"), kCursorHidden);
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!m_restoreToken.empty()) {
            options.insert(QStringLiteral("restore_token"), QString::fromStdString(m_restoreToken));
        }
        if (Error err = Call(QStringLiteral("SelectSources"),
                             {QVariant::fromValue(QDBusObjectPath(m_session))}, options)) {
            Fail(err);
        }
        break;
    }
    case Step::Selecting:
        m_step = Step::Starting;
        if (Error err = Call(QStringLiteral("Start"),
                             {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {})) {
            Fail(err);
        }
        break;
    case Step::Starting: {
        Started started;
        started.Streams = StreamsOf(results.value(QStringLiteral("streams")));
        started.RestoreToken = results.value(QStringLiteral("restore_token")).toString().toStdString();
        if (started.Streams.empty()) {
            Fail(Error(kScreenChoiceRefused, ErrorKind::Cancelled));
            return;
        }
        // This method returns its result in the reply itself, with no request object, so it
        // bypasses Call.
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenPipeWireRemote"));
        message.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
        const QDBusUnixFileDescriptor fd =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                ? qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first())
                : QDBusUnixFileDescriptor();
        // Covers an error reply, a timeout, an empty reply and a reply without a descriptor.
        if (!fd.isValid()) {
            Fail(Error(
                "截图失败: 桌面没有交出屏幕流 (OpenPipeWireRemote). 请确认 pipewire 正在运行, 然后再按 ▶"));
            return;
        }
        // The QDBusUnixFileDescriptor closes its own descriptor when it goes out of scope; the
        // duplicate outlives it and belongs to the caller.
        started.Fd = ::dup(fd.fileDescriptor());
        // Set before the callback runs: a callback that calls Close leaves Idle behind, which a
        // later assignment would overwrite.
        m_step = Step::Open;
        Finish(std::move(started));
        break;
    }
    default:
        break;
    }
}

void ScreenCastPortal::SessionClosed(const QVariantMap&, const QDBusMessage& message)
{
    if (m_session.isEmpty() || message.path() != m_session) {
        return;
    }
    LogInfo("screen cast session closed by the desktop");
    // Read before Forget resets the step. An open session is reported through OnClosed, one still
    // starting through its `done` as a refusal.
    const bool wasOpen = m_step == Step::Open;
    Forget();
    if (wasOpen && OnClosed) {
        OnClosed();
    } else if (!wasOpen) {
        Fail(Error(kScreenChoiceRefused, ErrorKind::Cancelled));
    }
}

void ScreenCastPortal::Fail(const Error& error)
{
    // Taken out first because Close clears m_done. The callback runs last, with the object idle,
    // so it may call Start again.
    auto done = std::exchange(m_done, nullptr);
    Close();
    if (done) {
        done(error);
    }
}

void ScreenCastPortal::Finish(Result<Started> result)
{
    // Emptied before the call, so `done` cannot run twice and a Start made inside it keeps its own
    // callback.
    if (auto done = std::exchange(m_done, nullptr)) {
        done(std::move(result));
    }
}

// Stops listening and returns to Idle without telling the portal. m_session keeps its value here;
// Close clears it.
void ScreenCastPortal::Forget()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_request.isEmpty()) {
        bus.disconnect(kService, m_request, kRequest, QStringLiteral("Response"), this,
                       SLOT(Response(uint, QVariantMap, QDBusMessage)));
        m_request.clear();
    }
    if (!m_session.isEmpty()) {
        bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"), this,
                       SLOT(SessionClosed(QVariantMap, QDBusMessage)));
    }
    m_step = Step::Idle;
}

void ScreenCastPortal::Close()
{
    m_done = nullptr;
    // Copied because the member is cleared before the blocking call that still needs the path.
    const QString session = m_session;
    Forget();
    m_session.clear();
    if (!session.isEmpty()) {
        // Waited for: the portal keeps the session's choice for its restore token when the session
        // closes, and a session started again at once with that token is refused until then.
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close")),
            QDBus::Block, 3000);
    }
}

} // namespace tolvi
