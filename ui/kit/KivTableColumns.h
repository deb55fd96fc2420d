#pragma once
// Tables laid out by the pixel: rows of one fixed height whatever the style, and columns laid out wider than the
// table itself, where the last column gives up what does not fit, so that the texts aligned to its right edge stay
// in sight.

class QTableView;

// From now on the table's last column is as wide as it is now or as what is left of the table's width beside
// the other columns, whichever is less, also after the table is resized. Call it once the columns are set.
void kivFitLastColumn(QTableView* table);

// Every row of the table exactly height high, now and as rows come: a style's least row height comes from its font
// and its margins round a header's text (22 on some), and would push the last rows laid out for the table out of it.
void kivKeepRowHeight(QTableView* table, int height);
