#pragma once
// The ANSI code page of the clients and of the INI file: code page 936 (GBK) off Windows.
// Wire texts, the record info block and the INI file go through these two calls.
#include <QByteArray>
#include <QString>

#include <cstddef>

// Unicode -> ANSI bytes. Characters the code page cannot hold become '?'.
QByteArray ToAnsi(const QString& text);
// ANSI bytes -> Unicode, ending at the first zero byte or after `size` bytes.
QString FromAnsi(const char* data, std::size_t size);
inline QString FromAnsi(const QByteArray& bytes) { return FromAnsi(bytes.constData(), bytes.size()); }
// Copies `text` into a fixed-width field of `width` bytes, zero padded; a text that fills the field
// is cut at the last whole character and carries no terminator.
void ToAnsiField(const QString& text, char* field, std::size_t width);
