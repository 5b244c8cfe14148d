/*
 * Sets up a read-only text box with no scroll bars or line wrapping, and returns the current
 * selection as plain text.
 */
#include "SkinMemo.h"

#include <QTextDocumentFragment>

SkinMemo::SkinMemo(QWidget *parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

QString SkinMemo::SelectedText() const {
    // Empty when nothing is selected.
    return textCursor().selection().toPlainText();
}
