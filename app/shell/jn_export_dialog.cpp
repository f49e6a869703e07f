#include "app/shell/jn_export_dialog.h"

#include "app/shell/widgets/dialogs/jn_msg_dialog.h"

#include <QMouseEvent>

CJNExportDialog::CJNExportDialog(QImage, QWidget* parent, QString) : QDialog(parent) {}

CJNExportDialog::~CJNExportDialog() = default;

QString CJNExportDialog::estimatedSizeText() const
{
    return QString();
}

int64_t CJNExportDialog::estimatedSizeBytes() const
{
    return 0;
}

QString CJNExportDialog::durationText(int64_t)
{
    return QString();
}

void CJNExportDialog::initSettingSliders() {}

CNvMap<CNvString, CNvVariant> CJNExportDialog::compileSettings() const
{
    return CNvMap<CNvString, CNvVariant>();
}

int32_t CJNExportDialog::outputHeight() const
{
    return 0;
}

QString CJNExportDialog::outputPath() const
{
    return QString();
}

void CJNExportDialog::on_btn_Export_clicked() {}
void CJNExportDialog::on_btn_Cancel_clicked() {}
void CJNExportDialog::on_btn_closeDlg_clicked() {}
void CJNExportDialog::on_btn_open_clicked() {}
void CJNExportDialog::on_coderateBoxChange(int) {}
void CJNExportDialog::calculateEstimatedsize() {}
void CJNExportDialog::on_fpsBoxChange(int) {}
void CJNExportDialog::on_resBoxChange(int) {}
void CJNExportDialog::onCompileProgress(float) {}
void CJNExportDialog::onCompileFinished(int32_t, const QString&) {}
void CJNExportDialog::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
}
void CJNExportDialog::mouseMoveEvent(QMouseEvent* event)
{
    QDialog::mouseMoveEvent(event);
}
void CJNExportDialog::mouseReleaseEvent(QMouseEvent*) {}
void CJNExportDialog::buildForm() {}
void CJNExportDialog::showOutcome(const QString&, bool) {}
