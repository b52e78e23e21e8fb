// zentrav-guide-shots [--out FOLDER] [--db REGISTER]   the guide's pictures (default docs/guide/images)
//   (without --db, the demo register comes from the zentrav-cli beside this program)
// zentrav-guide-shots --html FOLDER                   the compiled-in guide as HTML pages
#include "app/translations.h"
#include "guidehtml.h"
#include "shots.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zentrav"));
    QApplication::setOrganizationName(QStringLiteral("Zentrav"));
    const QStringList args = app.arguments().mid(1);
    QString out, db, html;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (i + 1 < args.size() && a == QLatin1String("--out"))
            out = args[++i];
        else if (i + 1 < args.size() && a == QLatin1String("--db"))
            db = args[++i];
        else if (i + 1 < args.size() && a == QLatin1String("--html"))
            html = args[++i];
        else {
            std::fprintf(stderr, "usage: zentrav-guide-shots [--out FOLDER] [--db REGISTER] | --html FOLDER\n");
            return 2;
        }
    }
    if (!html.isEmpty())
        return writeGuideHtml(html) ? 0 : 1;
    if (out.isEmpty())
        out = QStringLiteral("docs/guide/images");
    installQtTranslations(app);
    const QStringList written = takeGuideShots(out, db);
    for (const QString &f : written)
        std::printf("%s\n", qPrintable(QDir(out).filePath(f)));
    return written.isEmpty() ? 1 : 0;
}
