#pragma once

// Shared drawing vocabulary of the asset generator: one colour scheme, round strokes.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace assets {

namespace palette {
const QColor Blue(0x5B, 0x8F, 0xF9);
const QColor LightBlue(0x83, 0xAA, 0xF9);
const QColor PaleBlue(0xE3, 0xEC, 0xFE);
const QColor Pink(0xFF, 0x79, 0xBC);
const QColor LightPink(0xFF, 0xB8, 0xDB);
const QColor PalePink(0xFF, 0xEE, 0xF6);
const QColor Slate(0x4E, 0x59, 0x69);
const QColor Black(0x3E, 0x3E, 0x3E);
const QColor Grey(0x8F, 0x8F, 0x8F);
const QColor White(0xFF, 0xFF, 0xFF);
const QColor Green(0x52, 0xC4, 0x1A);
const QColor Red(0xF5, 0x22, 0x2D);
const QColor InfoBlue(0x18, 0x90, 0xFF);
const QColor Skin(0xFF, 0xEC, 0xE2);
const QColor Hair(0xFF, 0x8F, 0xC7);
const QColor HairDark(0xE8, 0x6A, 0xAA);
const QColor Eye(0x4A, 0x3B, 0x5C);
} // namespace palette

// A transparent ARGB image of the given size.
QImage Canvas(int w, int h, QColor fill = Qt::transparent);
// A painter with antialiasing and smooth pixmap transforms.
void Prepare(QPainter& p);
// A round-capped, round-joined pen.
QPen Stroke(const QColor& c, double w);
// The CJK sans font at a pixel size.
QFont Sans(double px, bool bold = false);
// Draws `text` centred in `rect`.
void CentredText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& c);
// Saves a PNG at maximum compression; aborts the generator on failure.
void SavePng(const QImage& image, const QString& path);
// Saves a JPEG of quality 90 (opaque); aborts the generator on failure.
void SaveJpeg(const QImage& image, const QString& path);

} // namespace assets
