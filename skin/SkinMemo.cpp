#include "SkinMemo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocumentFragment>

SkinMemo::SkinMemo(QWidget *parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void SkinMemo::CopyToClipboard() {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    QGuiApplication::clipboard()->setText(cursor.selection().toPlainText());
}
