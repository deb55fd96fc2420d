#pragma once
// Moving a child widget to the front or back of its siblings. A widget that is not yet a child of the container
// is added to it first. Nothing happens when the widget is null.

class QWidget;

// Above all other children, or directly above relaview when that is a child of the container.
void bringSubviewToFront(QWidget* container, QWidget* view, QWidget* relaview = nullptr);

// Below all other children, or directly below relaview when that is a child of the container.
void sendSubviewToBack(QWidget* container, QWidget* view, QWidget* relaview = nullptr);
