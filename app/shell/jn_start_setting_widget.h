#pragma once
// CJNStartSettingWidget: the pop-up under the start window's settings button: a header row, the
// "User agreement" and "Privacy policy" rows, which tell the start window which policy page to
// open, and the "Version" row.

#include <QFrame>

class QLabel;
class QPushButton;

class CJNStartSettingWidget : public QFrame
{
    Q_OBJECT
public:
    enum SETTINGARROW
    {
        ARROW_AGREEMENT = 1,
        ARROW_PRIVATE = 2,
        ARROW_SETTINGS = 3 // the Settings row: the settings dialog
    };
    Q_ENUM(SETTINGARROW)

    explicit CJNStartSettingWidget(QWidget* parent = nullptr);
    ~CJNStartSettingWidget() override;

    // The form's widgets.
    struct Ui
    {
        QWidget* widget = nullptr;
        QPushButton* btn_seticon = nullptr;
        QLabel* label_settingText = nullptr;
        QWidget* widget_Agreement = nullptr;
        QLabel* label_AgreememtText = nullptr;
        QLabel* label_Agreement = nullptr;
        QWidget* widget_Private = nullptr;
        QLabel* label_clauseText = nullptr;
        QLabel* label_Private = nullptr;
        QWidget* widget_Version = nullptr;
        QLabel* label_versionText = nullptr;
        QLabel* label_version = nullptr;
    };
    const Ui& ui() const { return *m_ui; }

signals:
    void signalSettingArrowClick(CJNStartSettingWidget::SETTINGARROW arrow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui* m_ui = nullptr;
};
