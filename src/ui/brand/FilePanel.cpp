#include "ui/brand/FilePanel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace kol::FilePanel {

QLabel* addMessage(QFileDialog& dialog, const QString& message, const QString& objectName)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty())
        return nullptr;
    auto* line = new QLabel(message, &dialog);
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
    return line;
}

} // namespace kol::FilePanel
