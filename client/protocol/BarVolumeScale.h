#pragma once
// What the volumes of a period's K-line bars are multiplied by as they are read: weekly, monthly and the two longer
// periods (5, 6, 10, 11) carry them in hundreds (stocks, bonds) or ten thousands (indices) of the security kind's
// unit; the other periods and kinds as they are.

#include <QString>

qint32 barVolumeScale(qint32 period, const QString& kind);
