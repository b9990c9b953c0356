#pragma once
// A one-line label for outside text that shortens itself to the width it is given, every time
// that width changes: the first layout of a row and each resize show as much of the text as fits.

#include <QLabel>

namespace kol {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // The whole text; what is drawn is this text shortened to the label's width.
    void setFullText(const QString& text);
    QString fullText() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    Qt::TextElideMode mode_;
    QString full_;
};

} // namespace kol
