#pragma once

// The image work of the service stand-in: small, real operations that give the program
// believable answers (text blocks where the page has ink, a mask of that ink, erased and typeset
// pages). They need a QGuiApplication for fonts.

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tolvi::standin {

// A page decoded from the bytes of an image file; no value when they are no image.
std::optional<QImage> DecodeImage(const std::string& bytes);

// PNG bytes of an image.
std::string EncodePng(const QImage& image);

// Regions of ink on a plain background (dark text on light paper, or the reverse), merged into
// blocks the way characters of one bubble belong together; top to bottom, left to right.
std::vector<QRect> FindTextBlocks(const QImage& page);

// A mask of the page's size: white on the ink pixels inside `blocks`, black elsewhere.
QImage InkMask(const QImage& page, const std::vector<QRect>& blocks);

// The page with every pixel that is white in `mask` replaced by the colours around it, row by row.
QImage EraseMasked(const QImage& page, const QImage& mask);

struct TextToDraw {
    QRect box;
    QString text;
    QString family;
    int pixelSize = 0;
    bool vertical = false;
    QColor color;
    QColor outline;
    double outlineWidth = 0;
};

// The page with every text drawn into its box.
QImage DrawTexts(const QImage& page, const std::vector<TextToDraw>& texts);

// Whether a character belongs to the scripts written without spaces between words: Chinese and
// Japanese (ideographs, kana, their punctuation and full-width forms). Korean keeps its spaces.
bool IsCjk(char32_t c);
// Two recognised words of one line: joined directly where both sides are such characters ("今日"
// + "は"), with one space otherwise ("Hello" + "world", "OK" + "です").
std::string JoinWords(const std::string& left, const std::string& right);

// Words of text lines recognised by the "tesseract" program, when it is installed: it is run with
// an argument list on a temporary copy of the image. No value when it is missing or failed.
struct RecognisedLine {
    QRect box;
    std::string words;
};
std::optional<std::vector<RecognisedLine>> RecogniseWithTesseract(const std::string& imageBytes,
                                                                  const std::string& language);
// When "tesseract" is installed without the data of `language` (as its --list-langs names them):
// the text of the recognition error that names the missing data and the Debian package that
// holds it. Empty when the data is there, or tesseract is missing or cannot tell.
std::string MissingTesseractData(const std::string& language);

} // namespace tolvi::standin
