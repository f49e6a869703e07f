#pragma once
// CJNPathLineEdit: a folder field with a button that opens the folder picker.

#include <QFrame>

class QLineEdit;
class QPushButton;

class CJNPathLineEdit : public QFrame
{
    Q_OBJECT
public:
    explicit CJNPathLineEdit(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

    QPushButton* button() const { return m_button; }

public slots:
    void on_btnClicked();

private:
    QLineEdit* m_lineEdit = nullptr;
    QPushButton* m_button = nullptr;
};
