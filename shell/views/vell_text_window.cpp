/*
 * A read-only text pane in an MDI child window, filled from a file or from a string handed in.
 * Each way replaces the whole text, and the stored path follows the source: Load sets it even when
 * the file cannot be opened, SetText empties it.
 */
#include "shell/views/vell_text_window.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextEdit>

namespace shell {

CVellTextWindow::CVellTextWindow(QWidget* parent) : QMdiSubWindow(parent) {
    // Closing the window destroys it, so a plain pointer kept elsewhere dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);
    text_ = new QTextEdit(this);
    text_->setObjectName(QStringLiteral("text"));
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);
    text_->setLineWrapMode(QTextEdit::NoWrap);
    text_->setFont(TextFont());
    setWidget(text_);
    setWindowIcon(QIcon(QStringLiteral(":/icons/logging.svg")));
}

QFont CVellTextWindow::TextFont() {
    const QString courier = QStringLiteral("Courier New");
    if (QFontDatabase::families().contains(courier, Qt::CaseInsensitive)) {
        QFont font(courier);
        font.setPointSize(10);
        return font;
    }
    // The desktop's own fixed font, unless it only claims to be one (some "mono" families have
    // glyphs of two widths and columns of a logging file would not line up).
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(fixed).fixedPitch()) {
        return fixed;
    }
    // The first fixed-pitch family listed is taken. A font sized in pixels reports a point size of
    // -1, hence the fallback to 10.
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family)) {
            QFont font(family);
            font.setPointSize(fixed.pointSize() > 0 ? fixed.pointSize() : 10);
            return font;
        }
    }
    return fixed;
}

bool CVellTextWindow::Load(const QString& path) {
    path_ = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        text_->clear();
        return false;
    }
    // The bytes are decoded in the system's 8-bit encoding.
    text_->setPlainText(QString::fromLocal8Bit(file.readAll()));
    return true;
}

void CVellTextWindow::SetText(const QString& text) {
    path_.clear();
    text_->setPlainText(text);
}

QString CVellTextWindow::Text() const {
    return text_->toPlainText();
}

}  // namespace shell
