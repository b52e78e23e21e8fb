#pragma once
#include <QString>

// Writes the compiled-in guide as HTML pages into `folder` (index.html
// first, links between pages kept, pictures in images/). False with a reason
// on standard error when a file cannot be written.
bool writeGuideHtml(const QString &folder);
