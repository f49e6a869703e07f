/*
 * Shows the current colour on a tool button and lets the user change it from a palette popup or a
 * colour dialog. The constructor builds only the visible face; buildPalettePopup() creates the
 * menu once, on demand. m_color is the single current value, and showColorInLabel() must follow
 * each change to it. User choices arrive through on_btnClicked() or on_colorSelected(), which also
 * move the highlight and emit signalColorChange(), whereas setColor() updates the button silently.
 */
#include "app/widgets/color/jn_color_tool_button.h"

#include "app/widgets/dialogs/jn_color_dialog.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QWidgetAction>

namespace {

// The selectors depend on the object names colorContainer, popContainer and btn_more set below;
// renaming a widget drops its styling.
const char* const kButtonStyle =
    "QToolButton{background: transparent;}QWidget#colorContainer{background:#56565A; border-radius: "
    "2px;}QWidget#popContainer{background:#1B1B1C; border-radius: 2px; border: 1px solid "
    "#56565A;}QToolButton#btn_more{background: #3E3E3E; border-radius: "
    "4px;}QToolButton#btn_more:hover{background: #2D2D2D;}";

// Uses the same border width as plainStyle(), so moving the highlight does not shift or resize a
// swatch.
QString highlightedStyle(const QString& name)
{
    return QString("background: %1; border: 1px solid #007AFF; border-radius: 2px;").arg(name);
}

QString plainStyle(const QString& name)
{
    return QString("background: %1; border: 1px solid transparent; border-radius: 2px;").arg(name);
}

} // namespace

// The 65 entries fill six rows of ten and half of a seventh; the popup puts its "More..." button
// in the other half, so a longer list needs a new grid position for it.
const QStringList& CJNColorToolButton::paletteColors()
{
    static const QStringList kPalette = {
        "#FFFFFF", "#CDCDCD", "#989898", "#989898", "#010101", "#F2CED2", "#EA9087", "#E46459", "#D33A47",
        "#882635", "#F5D9C4", "#EEB491", "#EB9258", "#E0733A", "#9C413C", "#FAF8C7", "#FCFDA0", "#F0D882",
        "#EFBA50", "#9F7543", "#EEC8DF", "#E29BBB", "#D66A94", "#BE3D78", "#832E4D", "#E7E3FB", "#C5C5FB",
        "#837FD4", "#6052C5", "#423A69", "#C0DAF1", "#9ABEF0", "#649DEE", "#4B85CE", "#394E7B", "#CCF4FE",
        "#90C2CD", "#6FBDC2", "#147E9E", "#465773", "#CDF5FC", "#92DEEB", "#6EC3D7", "#58A0B4", "#3A5D73",
        "#D9EFEA", "#AFD0C5", "#60AF99", "#4C8F7D", "#306048", "#E8E8CC", "#C5CB69", "#8E9B41", "#5A7838",
        "#46593C", "#D7D2CF", "#C67E74", "#9A535B", "#E6C09B", "#CC997A", "#E3D4A9", "#E4C573", "#C0AC6F",
        "#BFBE86", "#8E9778"};
    return kPalette;
}

CJNColorToolButton::CJNColorToolButton(QWidget* parent) : QToolButton(parent), m_color("#FFFFFF")
{
    ensureShellResources();
    setObjectName("ColorButton");
    setPopupMode(QToolButton::InstantPopup);

    auto* swatchBox = new QWidget(this);
    swatchBox->setObjectName("colorContainer");
    auto* swatchLayout = new QHBoxLayout(swatchBox);
    swatchLayout->setContentsMargins(5, 3, 5, 3);
    m_swatchLabel = new QLabel(swatchBox);
    m_swatchLabel->setStyleSheet("background:#FFFFFF;border-radius: 2px;");
    swatchLayout->addWidget(m_swatchLabel);

    auto* arrowBox = new QWidget(this);
    arrowBox->setObjectName("colorContainer");
    // Fits the arrow exactly: 8 pixels of image plus a margin of 2 on each side.
    arrowBox->setFixedWidth(12);
    auto* arrowLayout = new QHBoxLayout(arrowBox);
    arrowLayout->setContentsMargins(2, 5, 2, 5);
    auto* arrow = new QLabel(arrowBox);
    arrow->setObjectName("labelArrow");
    arrow->setPixmap(
        QPixmap(":/res/images/common/arrow_down.png").scaledToWidth(8, Qt::SmoothTransformation));
    arrowLayout->addWidget(arrow);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(swatchBox);
    layout->addWidget(arrowBox);

    setStyleSheet(kButtonStyle);
}

QList<QToolButton*> CJNColorToolButton::swatchButtons() const
{
    return m_swatchOrder;
}

// Builds the popup on the first call and does nothing afterwards, so the menu, its connections and
// the swatch lists exist once.
void CJNColorToolButton::buildPalettePopup()
{
    if (m_built)
        return;

    m_action = new QWidgetAction(this);
    m_menu = new QMenu(this);
    m_grid = new QGridLayout;
    m_group = new QButtonGroup(this);
    m_container = new QWidget(this);
    m_container->setObjectName("popContainer");

    const QStringList& palette = paletteColors();
    for (int i = 0; i < palette.size(); ++i) {
        auto* swatch = new QToolButton(m_container);
        swatch->setObjectName("btn_color");
        swatch->setToolButtonStyle(Qt::ToolButtonIconOnly);
        swatch->setFixedSize(20, 20);
        // Ten swatches to a row: index 23 lands in row 2, column 3, and the last one, index 64, in
        // row 6, column 4.
        m_grid->addWidget(swatch, i / 10, i % 10);
        m_group->addButton(swatch);
        swatch->setStyleSheet(QString("background: %1; border: 1px solid %2;border-radius: 2px;")
                                  .arg(palette.at(i), i == 0 ? "#007AFF" : "transparent"));
        // The map gives a button's colour, while the separate list keeps the palette order that
        // swatchButtons() returns.
        m_swatches.insert(swatch, palette.at(i));
        m_swatchOrder.append(swatch);
    }

    m_moreButton = new QToolButton(m_container);
    m_moreButton->setObjectName("btn_more");
    m_moreButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_moreButton->setText(tr("More..."));
    m_moreButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Takes columns 5 to 9 of row 6, right after the last swatch.
    m_grid->addWidget(m_moreButton, 6, 5, 1, 5);

    m_container->setLayout(m_grid);
    // The action takes ownership of the container, and with it the grid and the swatches.
    m_action->setDefaultWidget(m_container);
    m_menu->addAction(m_action);
    setMenu(m_menu);

    // The colour the owner set before the first press stays: resetting it here would show white
    // for a caption whose text is, say, red, until the next selection change.
    setStyleSheet(kButtonStyle);
    showColorInLabel();

    connect(m_group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CJNColorToolButton::on_btnClicked);
    connect(m_moreButton, &QToolButton::clicked, this, &CJNColorToolButton::on_clicked);
    // Set before click(), so a slot of the clicked signal that calls this method again returns at
    // the guard.
    m_built = true;
    click();
}

// Emits no signal, so an owner can show the colour of a new selection without it coming back as a
// user's change.
void CJNColorToolButton::setColor(const QColor& color)
{
    m_color = color;
    showColorInLabel();
}

void CJNColorToolButton::showColorInLabel()
{
    // Qt style sheets take the alpha as 0 to 255 here, so a half-transparent red becomes
    // rgba(255,0,0,128).
    m_swatchLabel->setStyleSheet(QString("background-color:rgba(%1,%2,%3,%4);border-radius: 2px;")
                                     .arg(m_color.red())
                                     .arg(m_color.green())
                                     .arg(m_color.blue())
                                     .arg(m_color.alpha()));
}

void CJNColorToolButton::on_btnClicked(QAbstractButton* button)
{
    // Restyles all swatches, which also clears the previous highlight. Comparing buttons rather
    // than colours frames just the one pressed.
    for (auto it = m_swatches.cbegin(); it != m_swatches.cend(); ++it)
        it.key()->setStyleSheet(it.key() == button ? highlightedStyle(it.value()) : plainStyle(it.value()));
    auto* swatch = qobject_cast<QToolButton*>(button);
    if (!swatch || !m_swatches.contains(swatch))
        return;
    m_color = QColor(m_swatches.value(swatch));
    showColorInLabel();
    emit signalColorChange(m_color);
}

// exec() blocks until the dialog closes, but its event loop still delivers currentColorChanged, so
// the button and its listeners follow the choice while the dialog is open.
void CJNColorToolButton::on_clicked()
{
    auto* dialog = new CJNColorDialog(this);
    connect(dialog, &CJNColorDialog::currentColorChanged, this, &CJNColorToolButton::on_colorSelected);
    dialog->exec();
}

void CJNColorToolButton::on_colorSelected(QColor color)
{
    m_color = color;
    showColorInLabel();
    // HexRgb leaves out the alpha and gives lower-case digits, hence the case-insensitive
    // comparison: white at half opacity gives "#ffffff" and highlights "#FFFFFF". A colour outside
    // the palette leaves no swatch highlighted.
    const QString name = color.name(QColor::HexRgb);
    for (auto it = m_swatches.cbegin(); it != m_swatches.cend(); ++it) {
        const bool same = it.value().compare(name, Qt::CaseInsensitive) == 0;
        it.key()->setStyleSheet(same ? highlightedStyle(it.value()) : plainStyle(it.value()));
    }
    // The colour is sent with its alpha; only the palette comparison ignores it.
    emit signalColorChange(m_color);
}
