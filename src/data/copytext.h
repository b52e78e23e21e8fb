#pragma once
#include <QByteArray>
#include <QByteArrayView>

// Appends `text` in PostgreSQL COPY's text form, backslash, tab and line
// breaks escaped: for writers that make their rows as text
// (Connection::copyText).
void appendCopyText(QByteArray &out, QByteArrayView text);
