#pragma once
// CJNMainTrackAudioSwitch: the mute button at the left of the main track row and of its frozen
// copy. Checked means sound on. A click reports audioMute(true) when the user has just muted.

#include <QWidget>

class QPushButton;

class CJNMainTrackAudioSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit CJNMainTrackAudioSwitch(QWidget* parent = nullptr);

    bool isChecked() const;
    // Mirrors a state without reporting it: checked state and icon; the tooltip stays.
    void setMuteState(bool checked);
    QPushButton* button() const { return m_button; }
    // The resource of the icon shown now.
    QString iconPath() const { return m_iconPath; }

signals:
    void audioMute(bool muted);

private slots:
    void on_audioSwitch_clicked();

private:
    void setIconPath(const QString& path);

    QPushButton* m_button = nullptr;
    QString m_iconPath;
};
