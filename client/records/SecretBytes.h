#pragma once
// A byte buffer for secrets: never copied implicitly, and wiped when replaced or destroyed.

#include <QByteArray>
#include <QString>

#include <vector>

class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const char* data, qsizetype length);
    explicit SecretBytes(const QString& text); // held as UTF-8
    ~SecretBytes();

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // Moving hands the buffer itself over; no copy of the bytes is made and the source is left empty.
    SecretBytes(SecretBytes&& other) noexcept;
    // Wipes the bytes it replaces; their storage goes to the source, which is left empty.
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    const char* data() const { return m_bytes.data(); }
    qsizetype size() const { return qsizetype(m_bytes.size()); }
    bool isEmpty() const { return m_bytes.empty(); }

    // Copies out; the caller owns what it takes.
    QByteArray toByteArray() const { return QByteArray(data(), size()); }
    QString toString() const { return QString::fromUtf8(data(), size()); }

    // Zeroes the bytes where they are and empties the buffer; the storage stays with the object (and is zero)
    // until the object is destroyed or assigned to.
    void wipe();

private:
    std::vector<char> m_bytes;
};
