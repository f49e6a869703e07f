/*
 * A short animation above a text, centred in the widget by stretches. Show and hide events drive
 * the movie, so callers need nothing beyond showing, hiding or closing the form.
 */
#include "app/widgets/dialogs/loading_form.h"

#include "app/widgets/common/jn_shell_resources.h"

#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QVBoxLayout>

CLoadingForm::CLoadingForm(QWidget* parent) : QWidget(parent)
{
    ensureShellResources();
    // These flags hold no window type, so a form with a parent stays embedded in it as a child
    // widget.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* animation = new QLabel(this);
    animation->setFixedSize(40, 40);
    animation->setAlignment(Qt::AlignCenter);
    // A faint dark square behind the animation; drawn from the palette, since a style sheet of the
    // label's own costs every page that makes the form.
    QPalette shade = animation->palette();
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 51));
    animation->setPalette(shade);
    // Without this the label would not paint the palette's Window colour behind the movie.
    animation->setAutoFillBackground(true);
    m_movie = new QMovie(":/res/images/common/loading.gif", QByteArray(), this);
    m_movie->setScaledSize(QSize(40, 40));
    animation->setMovie(m_movie);
    m_movie->stop();

    auto* text = new QLabel(tr("Loading..."), this);
    text->setAlignment(Qt::AlignCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch();
    column->addWidget(animation, 0, Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignCenter);
    column->addStretch();
}

// Qt also sends show and hide events when a parent's visibility changes, so the movie rests while
// the page around the form is hidden.
void CLoadingForm::showEvent(QShowEvent* event)
{
    m_movie->start();
    QWidget::showEvent(event);
}

void CLoadingForm::hideEvent(QHideEvent* event)
{
    m_movie->stop();
    QWidget::hideEvent(event);
}
