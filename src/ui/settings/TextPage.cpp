/*
 * Puts one word-wrapped plain-text label in a scroll area that only moves vertically, and reads
 * the text back from that label.
 */
#include "ui/settings/TextPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kol {

TextPage::TextPage(const QString& text, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("textPage"));
    // Lets the content follow the viewport's width, which the label needs in order to wrap.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the wrapping width constant.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    label_ = new QLabel(text, content);
    label_->setObjectName(QStringLiteral("textPageText"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setAccessibleName(tr("Texte"));
    column->addWidget(label_);
    column->addStretch(1);
    setWidget(content);
}

QString TextPage::text() const { return label_->text(); }

} // namespace kol
