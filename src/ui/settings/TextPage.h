#pragma once
// A long text shown as it stands (the licence terms, the security statement): plain, selectable,
// wrapped to the page's width, in a scrolling column.

#include <QScrollArea>

class QLabel;

namespace kol {

class TextPage : public QScrollArea {
    Q_OBJECT
public:
    explicit TextPage(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* label_ = nullptr;
};

} // namespace kol
