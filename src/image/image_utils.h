#pragma once

// Image file operations of the comic workbench and the exports: conversion between JPEG, PNG and
// WebP, saving by extension, shrinking a page below a size, thumbnails and a validity check.
// They log nothing; the caller decides what a failure means. Every writer encodes in memory and
// then replaces the target in one step (temporary file and rename), so a failed or interrupted
// write never leaves a truncated image behind, and nothing is written but the file asked for.

#include "core/result.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace tolvi {

// Converts an image file by the two paths' extensions. Equal extensions copy the bytes. The
// source is read as JPEG (".jpg", ".JPG", ".jpe", ".JPE", ".jpeg", ".JPEG"), PNG (".png", ".PNG")
// or WebP (".webp", ".WEBP"); the destination is written as JPEG (".jpg", ".jpeg") or WebP
// (".webp") at `quality` (1 to 100) or as PNG (".png"). Any other extension on either side fails
// with "不被允许的图片格式 %s" before anything is written.
Error ImageExtConvert(const std::string& source, const std::string& destination, int quality);

// Writes an image by the path's extension, case-insensitive: ".png" (fastest compression),
// ".jpg"/".jpeg" (quality 100), ".bmp", ".tiff". Another extension fails and writes nothing.
Error SaveImage(const QImage& image, const std::string& path);

// The width factor of one shrinking pass for a file of `size` bytes, or 0 when it is below
// `limit` already: 0.5 from limit + 30 MiB, 0.6 from limit + 20 MiB, 0.75 from limit + 10 MiB,
// 0.9 from the limit.
double CompressFactor(int64_t size, int64_t limit);

// Shrinks an image file in place, pass by pass (width times CompressFactor, height in proportion),
// until the file is below `limit` bytes. Stops with an error when the image cannot be loaded or
// saved or cannot get any smaller; the file is then left as the last successful pass wrote it.
Error ImageCompress(const std::string& path, int64_t limit);

// Writes a copy scaled to `wideWidth` when the image is wider than high, else to `tallWidth`,
// keeping the aspect ratio. When the source cannot be scaled, its bytes are copied instead.
Error ImageResize(const std::string& source, const std::string& destination, int wideWidth, int tallWidth);

// Empty when the file decodes as a JPEG, PNG, WebP, BMP or TIFF image (told by its content).
Error IsImageValid(const std::string& path);

} // namespace tolvi
