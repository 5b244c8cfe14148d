#pragma once

#include <QPlainTextEdit>

// A read-only multi-line text box drawn from a skin's style sheet.
class SkinMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SkinMemo(QWidget *parent);

    QString text() const { return toPlainText(); }
    // Replaces the whole text.
    void setText(const QString &text) { setPlainText(text); }
    void SelectAll() { selectAll(); }
    QString SelectedText() const;
};
