/*
 * Checks the photo codec in isolation. A stored photo stream is one format byte followed by the
 * picture file's bytes. The tests cover how a file extension picks the format, and that bitmap,
 * JPEG and icon streams decode while metafile streams are kept undrawn. Any other stream leaves
 * format 0 and saves back empty. Files load and save with the bare picture bytes, never the format
 * byte.
 */
#include "reference/photo.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// The photo codec on its own: format bytes, decoding, files.
class TestPhoto : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    // A fixed colour, so every call for the same format yields the same picture.
    static QByteArray encoded(const char *fmt) { return encodedPicture(fmt, QColor(200, 30, 30)); }
    QString writeFile(const QString &name, const QByteArray &bytes) { return writeTestFile(tmp.filePath(name), bytes); }

private slots:
    void formatByExtension_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("format");
        // The expected numbers are 1 bitmap, 2 JPEG, 3 icon and 4 metafile, with any letter case;
        // GIF, PNG and no extension all give 0 even though Qt can read GIF and PNG.
        QTest::newRow("bmp") << "bmp" << 1;
        QTest::newRow("JPG") << "JPG" << 2;
        QTest::newRow("jpe") << "jpe" << 2;
        QTest::newRow("Jpeg") << "Jpeg" << 2;
        QTest::newRow("ico") << "ICO" << 3;
        QTest::newRow("emf") << "emf" << 4;
        QTest::newRow("wmf") << "WMF" << 4;
        QTest::newRow("gif") << "gif" << 0;
        QTest::newRow("png") << "png" << 0;
        QTest::newRow("none") << "" << 0;
    }
    void formatByExtension()
    {
        QFETCH(QString, ext);
        QFETCH(int, format);
        MemoryImage img;
        // setFormatByExt returns the format it chose; the cast lets the rows use plain numbers.
        QCOMPARE(int(img.setFormatByExt(ext)), format);
    }

    void photoStreams_data()
    {
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<int>("format");    // what the picture holds afterwards
        QTest::addColumn<bool>("drawable");
        QTest::newRow("bitmap") << QByteArray(1, '\1') + encoded("BMP") << 1 << true;
        QTest::newRow("jpeg") << QByteArray(1, '\2') + encoded("JPEG") << 2 << true;
        QTest::newRow("icon") << QByteArray(1, '\3') + encoded("ICO") << 3 << true;
        // A metafile stream is accepted as format 4 but not decoded, so image() stays null while
        // the bytes are kept.
        QTest::newRow("metafile kept, not drawn") << QByteArray(1, '\4') + QByteArray("\x01\x00\x00\x00 EMF bytes", 15) << 4 << false;
        // A leading byte outside 1 to 4 is refused, whatever valid picture follows.
        QTest::newRow("unknown first byte") << QByteArray(1, '\7') + encoded("BMP") << 0 << false;
        QTest::newRow("zero first byte") << QByteArray(1, '\0') + encoded("BMP") << 0 << false;
        // Format byte 2 over bytes that are not a picture shows that a failed decode refuses the
        // whole stream, not just the image.
        QTest::newRow("jpeg byte over bitmap data") << QByteArray(1, '\2') + QByteArray("not a picture") << 0 << false;
        QTest::newRow("only the format byte") << QByteArray(1, '\1') << 0 << false;
        QTest::newRow("empty") << QByteArray() << 0 << false;
    }
    void photoStreams()
    {
        QFETCH(QByteArray, photo);
        QFETCH(int, format);
        QFETCH(bool, drawable);
        MemoryImage img;
        img.loadFromPhotoStream(photo);
        // A refused stream leaves format 0, which also makes the expected save result empty.
        QCOMPARE(int(img.format()), format);
        QCOMPARE(!img.image().isNull(), drawable);
        // What a picture holds goes back to the column byte for byte.
        QCOMPARE(img.saveToPhotoStream(), format ? photo : QByteArray());
    }

    void filesRoundTrip()
    {
        const QByteArray jpeg = encoded("JPEG");
        MemoryImage img;
        QCOMPARE(img.setFormatByExt("JPG"), Photo::Jpeg);
        // The format set from the extension decides how the file is decoded.
        QVERIFY(img.loadFromFile(writeFile("a.JPG", jpeg)));
        // The stream is byte 2 followed by the file bytes unchanged.
        QCOMPARE(img.saveToPhotoStream(), QByteArray(1, '\2') + jpeg);
        QVERIFY(img.saveToFile(tmp.filePath("back")));
        QFile f(tmp.filePath("back"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // saveToFile writes only the picture bytes, without the format byte.
        QCOMPARE(f.readAll(), jpeg);
        // A file that does not decode as its extension says is refused and changes nothing.
        MemoryImage bad;
        bad.setFormatByExt("bmp");
        QString error;
        // On failure, loadFromFile puts a message in the optional error string.
        QVERIFY(!bad.loadFromFile(writeFile("x.bmp", "garbage"), &error));
        QVERIFY(bad.isEmpty());
        QVERIFY(!error.isEmpty());
        // The filter pairs the localized name for bitmap with its extension pattern.
        QCOMPARE(Photo::fileFilter(Photo::Bitmap), QString("位图 (*.bmp)"));
    }

};

QTEST_MAIN(TestPhoto)
#include "tst_reference_photo.moc"
