// Perceptual hash of a 1920 x 1080 screen grab against decoding the same grab from its JPEG
// (quality 100, as the real-time cycle writes it). Auto mode pays both every 50 ms poll, so the
// hash should cost a small fraction of the decode.

#include "image/image_codec.h"
#include "image/image_hash.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <chrono>
#include <cstdio>
#include <random>

using namespace tolvi;

namespace {

// Something like a game scene with a dialogue box: gradients, shapes and fine noise.
QImage Grab()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    std::mt19937 rng(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(rng() % 24);
            line[x] = qRgb((x / 8 + noise) % 256, (y / 5 + noise) % 256, ((x + y) / 12) % 256);
        }
    }
    QPainter painter(&image);
    painter.setBrush(QColor(20, 20, 40, 220));
    painter.drawRoundedRect(160, 760, 1600, 280, 24, 24);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 40; ++i) {
        painter.drawRect(220 + i * 36, 820 + (i % 3) * 60, 24, 30);
    }
    return image;
}

const QByteArray& Jpeg()
{
    static const QByteArray jpeg = [] {
        auto bytes = EncodeImage(Grab(), ImageFormat::Jpeg, 100);
        return bytes.value;
    }();
    return jpeg;
}

double g_decode = 0;
double g_hash = 0;

template <typename Body> double TimeLoop(benchmark::State& state, Body&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_DecodeJpeg(benchmark::State& state)
{
    g_decode = TimeLoop(state, [] { benchmark::DoNotOptimize(DecodeImage(Jpeg())); });
}

void BM_ImageHash(benchmark::State& state)
{
    const QImage grab = DecodeImage(Jpeg()).value;
    g_hash = TimeLoop(state, [&] { benchmark::DoNotOptimize(ImageHash(grab)); });
}

BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageHash)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("grab: 1920x1080, JPEG quality 100, %d bytes\n", static_cast<int>(Jpeg().size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nhash %.2f ms, JPEG decode %.2f ms: hash / decode = %.2f\n", g_hash * 1e3, g_decode * 1e3,
                g_hash / g_decode);
    return 0;
}
