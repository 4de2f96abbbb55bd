/*
 * Turns a page picture into text boxes and back, and reads its words with an outside recogniser.
 * FindTextBlocks and InkMask judge ink through the same InkMap, so the mask covers the same ink
 * that made the blocks. The page then passes through EraseMasked, which fills the masked pixels
 * from their surroundings, and DrawTexts, which paints new text into boxes. Recognition is a
 * separate path: the image bytes go to a temporary file, the tesseract program runs under a time
 * limit, and its word table is folded into lines. The functions hand everything on through
 * arguments and results and keep no changing state between calls.
 */
#include "standin_images.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvi::standin {

namespace {

// Applied after the blocks are sorted from the top, so on a crowded page the lowest blocks are the
// ones dropped.
constexpr size_t kMaxBlocks = 64;

// The weights add up to 1000, so the result stays within 0 to 255 and fits the uint8_t it is
// stored in. Pure red gives 255 * 299 / 1000 = 76.
int Luma(QRgb c)
{
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// Whether each pixel is ink: far from the page's mean brightness on its minority side.
std::vector<uint8_t> InkMap(const QImage& page)
{
    // Format_RGB32 makes every scan line an array of QRgb, which the cast below depends on.
    const QImage rgb = page.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    long long sum = 0;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const int l = Luma(line[x]);
            luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(l);
            sum += l;
        }
    }
    // An empty picture has no pixels to divide by, so it takes 255 as its mean.
    const int mean = luma.empty() ? 255 : static_cast<int>(sum / static_cast<long long>(luma.size()));
    // The mean decides which side is ink. With a mean of 200, ink is any brightness below 140;
    // with a mean of 100, any above 160. A page of one even colour has no ink.
    const bool darkInk = mean >= 128;
    std::vector<uint8_t> ink(luma.size());
    for (size_t i = 0; i < luma.size(); ++i) {
        ink[i] = darkInk ? luma[i] + 60 < mean : luma[i] > mean + 60;
    }
    return ink;
}

} // namespace

// No format is named, so Qt recognises it from the bytes themselves. Callers get either a usable
// picture or no value, never a null QImage.
std::optional<QImage> DecodeImage(const std::string& bytes)
{
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())) ||
        image.isNull()) {
        return std::nullopt;
    }
    return image;
}

// The picture is written through a QBuffer into memory. A null picture writes nothing and gives an
// empty string.
std::string EncodePng(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// Works in three passes over a coarse grid: mark the cells that hold ink, grow them, then
// flood-fill the grown cells into blocks. The boxes returned are in page pixels, inside the page,
// and ordered from top to bottom.
std::vector<QRect> FindTextBlocks(const QImage& page)
{
    const int w = page.width();
    const int h = page.height();
    if (w == 0 || h == 0) {
        return {};
    }
    const std::vector<uint8_t> ink = InkMap(page);
    // Ink is counted in cells; a marked cell grows by one cell so that the characters of one
    // line or bubble join into one block.
    const int cell = std::max(4, std::min(w, h) / 64);
    // Rounded up so that the strips at the right and bottom edges get cells too. A page of 1000 by
    // 600 has cells of 9 pixels, hence 112 columns and 67 rows, the last ones only partly on the
    // page.
    const int gw = (w + cell - 1) / cell;
    const int gh = (h + cell - 1) / cell;
    std::vector<uint8_t> marked(static_cast<size_t>(gw) * gh);
    for (int gy = 0; gy < gh; ++gy) {
        for (int gx = 0; gx < gw; ++gx) {
            int count = 0;
            int total = 0;
            for (int y = gy * cell; y < std::min(h, (gy + 1) * cell); ++y) {
                for (int x = gx * cell; x < std::min(w, (gx + 1) * cell); ++x) {
                    count += ink[static_cast<size_t>(y) * w + x];
                    ++total;
                }
            }
            // A cell is marked when more than 2% of its pixels are ink. A full cell of 9 by 9
            // needs 2 of its 81 pixels, while one pixel is enough for a cell of 4 by 4. Edge cells
            // are measured against the pixels they really have.
            marked[static_cast<size_t>(gy) * gw + gx] = count * 50 > total;
        }
    }
    // Kept apart from marked: growing in place would let new cells grow again in the same pass. A
    // value of 0 is empty, 1 is not yet visited and 2 is already in a block.
    std::vector<uint8_t> grown(marked.size());
    for (int gy = 0; gy < gh; ++gy) {
        for (int gx = 0; gx < gw; ++gx) {
            if (!marked[static_cast<size_t>(gy) * gw + gx]) {
                continue;
            }
            // Marked cells in one row with two empty cells between them still join: cells 0 and 3
            // grow to 1 and 2, which touch. Cells 0 and 4 leave cell 2 empty and stay apart.
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = gx + dx;
                    const int y = gy + dy;
                    if (x >= 0 && y >= 0 && x < gw && y < gh) {
                        grown[static_cast<size_t>(y) * gw + x] = 1;
                    }
                }
            }
        }
    }
    std::vector<QRect> blocks;
    std::vector<int> stack;
    for (int start = 0; start < gw * gh; ++start) {
        if (grown[start] != 1) {
            continue;
        }
        QRect cells;
        // Cells are set to 2 when pushed, not when popped, so that no cell enters the stack twice.
        grown[start] = 2;
        stack.push_back(start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int gx = at % gw;
            const int gy = at / gw;
            // Grown cells only link the block together. The box is built from the marked ones, so
            // it does not swell by the extra ring.
            if (marked[at]) {
                cells = cells.united(QRect(gx, gy, 1, 1));
            }
            const int next[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : next) {
                const int x = gx + d[0];
                const int y = gy + d[1];
                if (x >= 0 && y >= 0 && x < gw && y < gh && grown[y * gw + x] == 1) {
                    grown[y * gw + x] = 2;
                    stack.push_back(y * gw + x);
                }
            }
        }
        // The last column and row of cells may reach past the page (112 * 9 = 1008 on a width of
        // 1000), so the box is cut to the page.
        const QRect box =
            QRect(cells.x() * cell, cells.y() * cell, cells.width() * cell, cells.height() * cell)
                .intersected(QRect(0, 0, w, h));
        // Drops specks. With cells of 4 pixels a block must span at least two cells each way to be
        // kept.
        if (box.width() >= 8 && box.height() >= 8) {
            blocks.push_back(box);
        }
    }
    // Tops are multiples of the cell size, so blocks that start in the same row of cells compare
    // equal there and are ordered from left to right.
    std::sort(blocks.begin(), blocks.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    if (blocks.size() > kMaxBlocks) {
        blocks.resize(kMaxBlocks);
    }
    return blocks;
}

// The result is as large as the page, 255 where ink is to be erased and 0 elsewhere. Ink is judged
// against the mean of the whole page, not of each block, and marks may reach two pixels outside a
// block.
QImage InkMask(const QImage& page, const std::vector<QRect>& blocks)
{
    const std::vector<uint8_t> ink = InkMap(page);
    QImage mask(page.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    // Each ink pixel marks its neighbours too, so that the soft edges of the letters, lighter than
    // the ink threshold, are erased with them instead of staying as a grey shadow.
    constexpr int kGrow = 2;
    const QRect whole(QPoint(0, 0), page.size());
    for (const QRect& box : blocks) {
        // The ink array is indexed without a check, so a box must first be cut to the page. A box
        // wholly outside becomes empty and its loops do not run.
        const QRect inside = box.intersected(whole);
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (!ink[static_cast<size_t>(y) * page.width() + x]) {
                    continue;
                }
                for (int yy = std::max(0, y - kGrow); yy <= std::min(page.height() - 1, y + kGrow); ++yy) {
                    uchar* line = mask.scanLine(yy);
                    for (int xx = std::max(0, x - kGrow); xx <= std::min(page.width() - 1, x + kGrow); ++xx) {
                        line[xx] = 255;
                    }
                }
            }
        }
    }
    return mask;
}

// Works on each row alone, replacing every run of masked pixels with a blend of the pixels beside
// it. The page passed in is left unchanged.
QImage EraseMasked(const QImage& page, const QImage& mask)
{
    QImage out = page.convertToFormat(QImage::Format_RGB32);
    // A mask of another size is stretched to the page, so that both can be walked with the same
    // coordinates. Scaled or soft masks count as set from 128 up.
    const QImage m = mask.size() == page.size()
                         ? mask.convertToFormat(QImage::Format_Grayscale8)
                         : mask.scaled(page.size()).convertToFormat(QImage::Format_Grayscale8);
    const int w = out.width();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* masked = m.constScanLine(y);
        // The loop header has no step because both branches advance x themselves, by one pixel or
        // by a whole run.
        for (int x = 0; x < w;) {
            if (masked[x] < 128) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < w && masked[x] >= 128) {
                ++x;
            }
            // Fill the run by blending the colours on its two sides.
            const QRgb left = begin > 0 ? line[begin - 1] : (x < w ? line[x] : qRgb(255, 255, 255));
            // A run that touches one edge of the page takes the colour of its other side for both
            // ends, and a row masked from edge to edge becomes white.
            const QRgb right = x < w ? line[x] : left;
            // One more than the run's length, so that the blend lies strictly between its two
            // ends. Three pixels between 0 and 200 give n = 4 and the values 50, 100 and 150.
            const int n = x - begin + 1;
            for (int i = begin; i < x; ++i) {
                const int t = i - begin + 1;
                line[i] = qRgb((qRed(left) * (n - t) + qRed(right) * t) / n,
                               (qGreen(left) * (n - t) + qGreen(right) * t) / n,
                               (qBlue(left) * (n - t) + qBlue(right) * t) / n);
            }
        }
    }
    return out;
}

// Draws each text as a path, so that the outline and the fill follow the same shape. The box sets
// the position and the default size but does not clip: long text can run outside it.
QImage DrawTexts(const QImage& page, const std::vector<TextToDraw>& texts)
{
    QImage out = page.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const TextToDraw& t : texts) {
        if (t.text.isEmpty() || t.box.isEmpty()) {
            continue;
        }
        QFont font(t.family.isEmpty() ? QStringLiteral("Noto Sans CJK SC") : t.family);
        // Without a given size the text takes a quarter of the box's shorter side, at least 8: a
        // box of 200 by 120 gives 30 pixels. Given sizes are capped at 400 as well.
        const int size =
            t.pixelSize > 0 ? t.pixelSize : std::max(8, std::min(t.box.width(), t.box.height()) / 4);
        font.setPixelSize(std::min(size, 400));
        painter.setFont(font);
        QPainterPath path;
        const QFontMetrics metrics(font);
        if (t.vertical) {
            // Columns from right to left, characters from top to bottom.
            const int step = metrics.height();
            int x = t.box.right() - metrics.maxWidth();
            int y = t.box.top() + metrics.ascent();
            for (const QChar c : t.text) {
                // A column may run past the box's bottom by up to one step before the text wraps.
                // With a bottom of 100, a descent of 5 and a step of 25, a baseline at 120 stays
                // and one at 121 starts a new column.
                if (c == '\n' || y + metrics.descent() > t.box.bottom() + step) {
                    x -= step;
                    y = t.box.top() + metrics.ascent();
                    // A line break only opens a column; a character that wrapped is still drawn,
                    // at the top of the new one.
                    if (c == '\n') {
                        continue;
                    }
                }
                path.addText(x, y, font, QString(c));
                y += step;
            }
        } else {
            int y = t.box.top() + metrics.ascent();
            for (const QString& line : t.text.split('\n')) {
                // Each line is centred by itself. One wider than the box starts at the left edge
                // and overflows to the right.
                const int x =
                    t.box.left() + std::max(0, (t.box.width() - metrics.horizontalAdvance(line)) / 2);
                path.addText(x, y, font, line);
                y += metrics.height();
            }
        }
        // A stroke lies half on each side of the path, hence the doubled width. The fill must come
        // second: it covers the inner half and leaves outlineWidth visible around the letters.
        if (t.outlineWidth > 0) {
            painter.strokePath(
                path, QPen(t.outline, t.outlineWidth * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.fillPath(path, t.color);
    }
    painter.end();
    return out;
}

namespace {

// Any other code, the empty one included, falls back to Japanese.
std::string TesseractLanguage(const std::string& language)
{
    if (language == "ENG") {
        return "eng";
    }
    if (language == "KOR") {
        return "kor";
    }
    if (language == "CHS") {
        return "chi_sim";
    }
    if (language == "TC") {
        return "chi_tra";
    }
    if (language == "RU") {
        return "rus";
    }
    return "jpn";
}

// Looks for the program without starting it. An unset PATH finds nothing, and empty entries are
// skipped.
bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Runs `argv` and returns its standard output; no value when it fails or outlasts `limit`.
std::optional<std::string> RunForOutput(const std::vector<std::string>& args, std::chrono::seconds limit)
{
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of started programs. The copy made on
    // standard output lacks the flag, so the child can still write there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the program is
    // spawned.
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // One thread: tesseract's OpenMP workers spin for cores, which on a busy machine (a parallel
    // test run) makes a page of a second take longer than the client waits.
    std::vector<char*> env;
    // An inherited setting is left out so that the one added below is the only one.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) {
            env.push_back(*e);
        }
    }
    static char oneThread[] = "OMP_THREAD_LIMIT=1";
    env.push_back(oneThread);
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read below would never see the end of the
    // output and each run would last until the deadline.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    std::string out;
    // One deadline for the whole output: a program that keeps printing slowly does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // A wait that times out or is interrupted by a signal goes back to the deadline check,
        // which decides whether to go on.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (timedOut) {
        // Killed before the wait below, which would otherwise last as long as the program does.
        kill(pid, SIGKILL);
    }
    int status = 0;
    // Collects the child so that no zombie is left, and starts again when a signal interrupts the
    // wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output counts only after a normal exit with status 0; what was read before a timeout or a
    // crash is dropped.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n\f\v");
    const size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

// Hangul syllables (from U+AC00) lie outside these ranges, so JoinWords keeps the spaces between
// Korean words.
bool IsCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || // radicals, punctuation, kana, CJK ideographs
           (c >= 0xF900 && c <= 0xFAFF) || // compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF) || // full-width forms
           (c >= 0x20000 && c <= 0x2FFFF); // the supplementary ideographs
}

// Puts a space between the two unless the characters that meet are both CJK: "日本" and "語" join
// directly, "日本" and "PC" get a space. An empty side adds none.
std::string JoinWords(const std::string& left, const std::string& right)
{
    if (left.empty() || right.empty()) {
        return left + right;
    }
    const QString a = QString::fromStdString(left);
    const QString b = QString::fromStdString(right);
    // A character above U+FFFF takes two QChars, so both are taken when the edge is a surrogate;
    // half a pair would not give its code point.
    const QVector<uint> last = a.right(a.back().isLowSurrogate() ? 2 : 1).toUcs4();
    const QVector<uint> first = b.left(b.front().isHighSurrogate() ? 2 : 1).toUcs4();
    const bool tight = !last.isEmpty() && !first.isEmpty() && IsCjk(last.front()) && IsCjk(first.front());
    return left + (tight ? "" : " ") + right;
}

// No value means that tesseract is not installed or failed; an empty list means that it ran and
// found no words.
std::optional<std::vector<RecognisedLine>> RecogniseWithTesseract(const std::string& imageBytes,
                                                                  const std::string& language)
{
    if (!OnPath("tesseract")) {
        return std::nullopt;
    }
    // mkstemp writes the unique name into this array, so requests running at the same time do not
    // share a file.
    char path[] = "/tmp/zelquorn-standin-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return std::nullopt;
    }
    // A short write counts as a failure, so that tesseract is not run on a truncated picture.
    const bool written =
        write(fd, imageBytes.data(), imageBytes.size()) == static_cast<ssize_t>(imageBytes.size());
    close(fd);
    std::optional<std::string> tsv;
    if (written) {
        tsv = RunForOutput({"tesseract", path, "stdout", "-l", TesseractLanguage(language), "tsv"},
                           std::chrono::seconds(30));
    }
    unlink(path);
    if (!tsv) {
        return std::nullopt;
    }
    // Columns: level page block par line word left top width height conf text. Words of one
    // line are joined; the line's box is the union of theirs.
    std::vector<RecognisedLine> lines;
    std::string lastKey;
    std::istringstream in(*tsv);
    std::string row;
    std::getline(in, row);
    while (std::getline(in, row)) {
        std::vector<std::string> cols;
        std::stringstream cells(row);
        std::string cell;
        // An empty last field is not returned by getline, so a row without text has 11 columns and
        // fails the size check below.
        while (std::getline(cells, cell, '\t')) {
            cols.push_back(cell);
        }
        // Words of blanks alone (tesseract reports them for rules and frames) make no line.
        if (cols.size() < 12 || cols[0] != "5" ||
            cols[11].find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
            continue;
        }
        const QRect box(std::atoi(cols[6].c_str()), std::atoi(cols[7].c_str()), std::atoi(cols[8].c_str()),
                        std::atoi(cols[9].c_str()));
        // Block, paragraph and line together identify a line, as line numbers start again in each
        // paragraph. Rows are compared with the previous word only, so the words of a line must
        // follow one another.
        const std::string key = cols[2] + "/" + cols[3] + "/" + cols[4];
        const std::string word = Trim(cols[11]);
        if (key != lastKey || lines.empty()) {
            lines.push_back({box, word});
            lastKey = key;
        } else {
            lines.back().box = lines.back().box.united(box);
            lines.back().words = JoinWords(lines.back().words, word);
        }
    }
    return lines;
}

// Gives a message for the user only when the list of languages was read and lacks the wanted one.
// An empty result therefore also covers a missing tesseract and a failed listing.
std::string MissingTesseractData(const std::string& language)
{
    if (!OnPath("tesseract")) {
        return {};
    }
    const std::optional<std::string> listed =
        RunForOutput({"tesseract", "--list-langs"}, std::chrono::seconds(30));
    if (!listed) {
        return {};
    }
    const std::string wanted = TesseractLanguage(language);
    std::istringstream lines(*listed);
    std::string line;
    std::getline(lines, line); // "List of available languages in ..."
    while (std::getline(lines, line)) {
        if (Trim(line) == wanted) {
            return {};
        }
    }
    // Keyed by the codes that TesseractLanguage returns; a code without an entry appears in the
    // message as it is.
    static const std::map<std::string, std::string> names = {{"jpn", "日语"},         {"eng", "英语"},
                                                             {"kor", "韩语"},         {"chi_sim", "简体中文"},
                                                             {"chi_tra", "繁体中文"}, {"rus", "俄语"}};
    std::string package = "tesseract-ocr-" + wanted;
    // Package names use hyphens where the language codes have underscores: chi_sim becomes
    // tesseract-ocr-chi-sim.
    std::replace(package.begin(), package.end(), '_', '-');
    const auto name = names.find(wanted);
    return "本机的tesseract没有" + (name == names.end() ? wanted : name->second) + "的识别数据(" + wanted +
           "), 无法识别文字, 请安装软件包" + package + "后重试";
}

} // namespace tolvi::standin
