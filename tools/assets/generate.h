#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

class QPainter;

namespace assets {

// Each writes its files below `out` (the folders icon/, background/, other/ and svg/ exist).
void GenerateIcons(const QString& out);
void GenerateArt(const QString& out);
void GenerateMedia(const QString& out);

// The program logo at `size` pixels (also the picture of the ICO).
QImage Logo(int size);

enum class Mood { Smile, Happy, Surprised, Sad, Focus };

// The mascot: a small girl with pink hair and a cat-ear hair band. `c` is the centre of her face
// and `r` its radius; with `body` she wears a blue dress and holds her hands together.
void DrawMascot(QPainter& p, QPointF c, double r, Mood mood, bool body);

} // namespace assets
