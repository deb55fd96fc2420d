/*
 * Each accessor holds the same mutex while it copies, so frame() pairs a corner and an extent from
 * one moment, though a change between two setter calls shows.
 */
#include "client/records/FinanceRecords.h"

QPointF ImageRect::origin() const
{
    std::lock_guard lock(m_mutex);
    return m_origin;
}

void ImageRect::setOrigin(const QPointF& origin)
{
    std::lock_guard lock(m_mutex);
    m_origin = origin;
}

QSizeF ImageRect::size() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void ImageRect::setSize(const QSizeF& size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

QRectF ImageRect::frame() const
{
    std::lock_guard lock(m_mutex);
    return QRectF(m_origin, m_size);
}
