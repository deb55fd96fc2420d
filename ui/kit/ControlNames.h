#pragma once
// Naming a view's controls: each answers to the name its view's users (hosts, the tour, tests) know it by. A
// control the view has not made (null) is passed over.

#include <initializer_list>
#include <utility>

class QObject;

void nameControls(std::initializer_list<std::pair<QObject*, const char*>> named);
