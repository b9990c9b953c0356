#include "model/LegalPage.h"

#include <QCoreApplication>

namespace kol {

const QList<EnumRow<LegalPage>>& enumRows(LegalPage)
{
    static const QList<EnumRow<LegalPage>> rows = {
        {LegalPage::about, "about"},
        {LegalPage::license, "license"},
        {LegalPage::security, "security"},
        {LegalPage::credits, "credits"},
    };
    return rows;
}

QString shortTitle(LegalPage page)
{
    switch (page) {
    case LegalPage::about:
        return QCoreApplication::translate("LegalPage", "À propos");
    case LegalPage::license:
        return QCoreApplication::translate("LegalPage", "Licence");
    case LegalPage::security:
        return QCoreApplication::translate("LegalPage", "Sécurité");
    case LegalPage::credits:
        return QCoreApplication::translate("LegalPage", "Composants");
    }
    return {};
}

} // namespace kol
