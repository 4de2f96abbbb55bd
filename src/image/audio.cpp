#include "image/audio.h"

#include "core/atomic_file.h"
#include "image/wav.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace tolvi {

namespace {

struct PlayRequest {
    WavAudio audio;
    std::promise<Error> done;
};

// Owns the one audio output of the process. Lives on the audio thread; all its members are
// touched there only.
class AudioWorker : public QObject {
public:
    void Play(std::shared_ptr<PlayRequest> request)
    {
        // Another line starts: the one playing is cut off, and its caller returns.
        Finish(Error{}, true);
        m_request = std::move(request);
        const WavAudio& audio = m_request->audio;
        if (audio.Samples.empty()) {
            Finish(Error{}, false);
            return;
        }
        QAudioFormat format;
        format.setSampleRate(audio.SampleRate);
        format.setChannelCount(audio.Channels);
        format.setSampleSize(16);
        format.setSampleType(QAudioFormat::SignedInt);
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setCodec("audio/pcm");
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
        if (device.isNull()) {
            Finish(Error("播放音频失败: 没有可用的音频输出设备"), false);
            return;
        }
        if (!device.isFormatSupported(format)) {
            Finish(Error("播放音频失败: 音频输出不支持该格式"), false);
            return;
        }
        m_buffer = new QBuffer(this);
        m_buffer->setData(reinterpret_cast<const char*>(audio.Samples.data()),
                          static_cast<int>(audio.Samples.size() * sizeof(int16_t)));
        m_buffer->open(QIODevice::ReadOnly);
        m_output = new QAudioOutput(device, format, this);
        // A tenth of a second of samples.
        const int requestedBuffer =
            audio.SampleRate / 10 * audio.Channels * static_cast<int>(sizeof(int16_t));
        m_output->setBufferSize(requestedBuffer);
        // The output goes idle whenever the sound server runs dry, also in the middle of a line
        // when this thread was not scheduled in time on a busy machine: it plays on once it is fed
        // again, so going idle says nothing about the end.
        connect(m_output, &QAudioOutput::stateChanged, this, [this, output = m_output](QAudio::State state) {
            if (output == m_output && state == QAudio::StoppedState && m_output->error() != QAudio::NoError) {
                Finish(Error("播放音频失败: 音频输出出错"), false);
            }
        });
        // A device that stops taking data would block the caller for good.
        const qint64 durationMs = static_cast<qint64>(audio.Samples.size()) * 1000 /
                                  (static_cast<qint64>(audio.SampleRate) * audio.Channels);
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog, &QTimer::timeout, this, [this, output = m_output] {
            if (output == m_output) {
                Finish(Error("播放音频失败: 播放超时"), true);
            }
        });
        m_watchdog->start(static_cast<int>(std::min<qint64>(durationMs + 10000, INT32_MAX)));
        m_output->start(m_buffer);
        if (m_output->error() != QAudio::NoError) {
            Finish(Error("播放音频失败: 无法打开音频输出"), false);
            return;
        }
        // The server holds at most one buffer of what it was handed, and after running dry waits
        // for a whole buffer before it plays on; stopping the output drops what it holds. With a
        // buffer of silence after the line, both touch only that silence: once the silence is
        // handed over too, every sample of the line has been played.
        const int frame = audio.Channels * static_cast<int>(sizeof(int16_t));
        const int silence = std::max(m_output->bufferSize(), requestedBuffer);
        m_buffer->buffer().append(QByteArray((silence + frame - 1) / frame * frame, '\0'));
        m_played = new QTimer(this);
        connect(m_played, &QTimer::timeout, this, [this, output = m_output] {
            if (output == m_output && m_buffer->atEnd()) {
                Finish(Error{}, false);
            }
        });
        m_played->start(20);
    }

private:
    // Ends the current playback (dropping what is still buffered when `flush`) and answers its
    // caller.
    void Finish(Error result, bool flush)
    {
        // Members are cleared first: stopping the output signals its state change at once.
        QAudioOutput* output = std::exchange(m_output, nullptr);
        QBuffer* buffer = std::exchange(m_buffer, nullptr);
        QTimer* watchdog = std::exchange(m_watchdog, nullptr);
        QTimer* played = std::exchange(m_played, nullptr);
        if (output != nullptr) {
            if (flush) {
                output->reset();
            }
            output->stop();
            output->deleteLater();
        }
        if (buffer != nullptr) {
            buffer->deleteLater();
        }
        for (QTimer* timer : {watchdog, played}) {
            if (timer != nullptr) {
                timer->stop();
                timer->deleteLater();
            }
        }
        if (m_request) {
            m_request->done.set_value(std::move(result));
            m_request.reset();
        }
    }

    std::shared_ptr<PlayRequest> m_request;
    QBuffer* m_buffer = nullptr;
    QAudioOutput* m_output = nullptr;
    QTimer* m_watchdog = nullptr;
    QTimer* m_played = nullptr; // looks every 20 ms whether the line and its silence are handed over
};

// The audio thread and its worker, started on first use and kept for the life of the process.
AudioWorker* Worker()
{
    static AudioWorker* worker = [] {
        auto* thread = new QThread;
        thread->setObjectName("tolvi-audio");
        auto* w = new AudioWorker;
        w->moveToThread(thread);
        thread->start();
        return w;
    }();
    return worker;
}

} // namespace

Error PlayAudio(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return Error("播放音频失败: 无法打开文件 " + path, ErrorKind::NotFound);
    }
    if (st.st_size > kMaxWavBytes) {
        return Error("播放音频失败: 音频文件过大", ErrorKind::Invalid);
    }
    auto bytes = ReadWholeFile(path);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    auto audio = DecodeWav(bytes.value);
    if (!audio.Ok()) {
        return audio.error;
    }
    if (QCoreApplication::instance() == nullptr) {
        return Error("播放音频失败: 程序尚未初始化");
    }
    auto request = std::make_shared<PlayRequest>();
    request->audio = std::move(audio.value);
    auto done = request->done.get_future();
    AudioWorker* worker = Worker();
    QMetaObject::invokeMethod(
        worker, [worker, request] { worker->Play(request); }, Qt::QueuedConnection);
    return done.get();
}

} // namespace tolvi
