#pragma once

#include <QPixmap>
#include <QString>

#include <string>

class QHBoxLayout;
class QLabel;
class QWidget;

// Pieces of the description block that velloc-gui's page and tessel-gui's
// window both show.
class DRuntimeWidgets
{
public:
    // A label that shows text as it is: the texts come from whoever built
    // the installer, so never rich text.
    static QLabel* plainLabel(QWidget* parent, const QString& text = QString());
    // A row with first (and 20 px on, second) centred between stretches.
    static QHBoxLayout* centredRow(QWidget* first, QWidget* second = nullptr);
    // value as text, or fallback when it is empty.
    static QString textOr(const std::string& value, const QString& fallback);
    // The picture at path (an existing file, loaded from its canonical path),
    // else the one at fallback.
    static QPixmap loadIcon(const QString& path, const QString& fallback);
    // Shows or hides the offer to switch to root (two tips around a button);
    // root itself is never offered it.
    static void showRootTip(bool show, QWidget* tipBefore, QWidget* button, QWidget* tipAfter);
};
