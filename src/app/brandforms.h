#pragma once
#include <QDialog>
#include <QWidget>

// The picture of the splash and About windows: a gradient with the product
// title "Zentrav" in yellow and the version ("Version 1.8") below it.
class BrandPicture : public QWidget {
public:
    explicit BrandPicture(QWidget *parent = nullptr);
    // "Version 1.8": the major and minor of the program's version.
    static QString versionText();
    // Small lines at the foot of the picture (the About window's register).
    void setFooter(const QString &text);
    QString footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_footer;
};

// Shown, borderless and centred, while the main window is built.
class SplashForm : public BrandPicture {
public:
    SplashForm();
};

// "关于": the picture in a fixed dialog with only a close box, and under
// the title which register the program has open.
class AboutForm : public QDialog {
public:
    explicit AboutForm(const QString &registerText = QString(), QWidget *parent = nullptr);
    QString registerText() const;

private:
    BrandPicture *m_picture;
};

// Waits, at most one second, until the monotonic clock reaches the next whole
// second, so the splash window stays readable. Runs on the UI thread.
void waitForNextWholeSecond();
