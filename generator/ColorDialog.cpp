#include "ColorDialog.h"

#include "ColorChannels.h"

#include <QColorDialog>

bool SystemColorDialog::Execute() {
    // The toolkit keeps custom colours for the whole process; hand it ours.
    for (int i = 0; i < CustomColorCount; ++i)
        QColorDialog::setCustomColor(i, QColor::fromRgb(m_customColors[i]));

    QColorDialog dialog(RgbToQColor(Color()), m_owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;

    setColor(QColorToRgb(dialog.selectedColor()));
    for (int i = 0; i < CustomColorCount; ++i)
        m_customColors[i] = QColorDialog::customColor(i).rgb();
    return true;
}
