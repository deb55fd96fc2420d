#pragma once
// Tables whose columns are laid out wider than the table itself: as the platform's tables do, the last column
// gives up what does not fit, so that the texts aligned to its right edge stay in sight.

class QTableView;

// From now on the table's last column is as wide as it is now or as what is left of the table's width beside
// the other columns, whichever is less, also after the table is resized. Call it once the columns are set.
void kivFitLastColumn(QTableView* table);
