#include "client/wire/ZlibRoutines.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

// Input and output are offered one byte at a time so that the inflate never runs past the caller's capacity.
int inflateWith(int windowBits, const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest,
                std::size_t* destLength)
{
    if (destLength == nullptr || (sourceLength > 0 && source == nullptr) || (*destLength > 0 && dest == nullptr)) {
        return -1;
    }
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        return -1;
    }
    const std::size_t capacity = *destLength;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int result = 0;
    bool ended = false;
    while (produced < capacity) {
        // The last input byte can hold more symbols than one byte of room takes: once the input is all in, the
        // inflate is still turned for what it holds, until it gives nothing more.
        const bool inputLeft = consumed < sourceLength;
        stream.next_in = inputLeft ? const_cast<Bytef*>(source + consumed) : nullptr;
        stream.avail_in = inputLeft ? 1 : 0;
        stream.next_out = dest + produced;
        stream.avail_out = 1;
        int status = inflate(&stream, Z_NO_FLUSH);
        consumed += (inputLeft ? 1 : 0) - stream.avail_in;
        produced += 1 - stream.avail_out;
        if (!inputLeft && status != Z_STREAM_END && stream.avail_out == 1) {
            break;
        }
        if (status == Z_DATA_ERROR && inputLeft) {
            // A stream that lacks its header gets one offered; the inflate must accept it, or the body is bad.
            static const Bytef kZlibHeader[2] = {0x78, 0x01};
            stream.next_in = const_cast<Bytef*>(kZlibHeader);
            stream.avail_in = 2;
            const uInt outBefore = stream.avail_out;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                result = -1;
                break;
            }
            produced += outBefore - stream.avail_out;
        }
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result = -1;
            break;
        }
    }
    // The input ran out with room left and no end mark: the stream was cut short, and what it gave is not all.
    if (!ended && produced < capacity) {
        result = -1;
    }
    if (inflateEnd(&stream) != Z_OK) {
        result = -1;
    }
    if (result == 0) {
        *destLength = produced;
    }
    return result;
}

} // namespace

int autoInflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength)
{
    return inflateWith(MAX_WBITS + 32, source, sourceLength, dest, destLength);
}

int rawInflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength)
{
    return inflateWith(-MAX_WBITS, source, sourceLength, dest, destLength);
}

long rawDeflate(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* dest, std::size_t* destLength)
{
    if (source == nullptr || sourceLength == 0 || destLength == nullptr || (*destLength > 0 && dest == nullptr)) {
        return -1;
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return -1;
    }
    const std::size_t capacity = *destLength;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    auto offer = [&] {
        stream.next_in = const_cast<Bytef*>(source + consumed);
        stream.avail_in = static_cast<uInt>(std::min<std::size_t>(sourceLength - consumed, UINT_MAX));
        stream.next_out = dest + produced;
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - produced, UINT_MAX));
    };
    auto account = [&](std::size_t offeredIn, std::size_t offeredOut) {
        consumed += offeredIn - stream.avail_in;
        produced += offeredOut - stream.avail_out;
    };
    while (consumed < sourceLength) {
        if (produced >= capacity) {
            deflateEnd(&stream);
            return static_cast<long>(sourceLength - consumed);
        }
        offer();
        const std::size_t offeredIn = stream.avail_in;
        const std::size_t offeredOut = stream.avail_out;
        const int status = deflate(&stream, Z_NO_FLUSH);
        account(offeredIn, offeredOut);
        if (status != Z_OK && status != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return -1;
        }
    }
    int status = Z_OK;
    while (status == Z_OK) {
        offer();
        const std::size_t offeredIn = stream.avail_in;
        const std::size_t offeredOut = stream.avail_out;
        status = deflate(&stream, Z_FINISH);
        account(offeredIn, offeredOut);
    }
    if (status != Z_STREAM_END) {
        deflateEnd(&stream);
        return -1;
    }
    if (deflateEnd(&stream) != Z_OK) {
        return -1;
    }
    *destLength = produced;
    return 0;
}

std::optional<QByteArray> inflateWhole(const QByteArray& zlibStream, std::size_t sizeHint, std::size_t limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    // One byte beyond the hint, so that a stream of exactly that length ends without growing the buffer.
    QByteArray out(static_cast<qsizetype>(std::min(sizeHint, limit)) + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zlibStream.constData()));
    stream.avail_in = static_cast<uInt>(zlibStream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.total_out == static_cast<uLong>(out.size())) {
            if (stream.total_out > limit) {
                break;
            }
            out.resize(static_cast<qsizetype>(std::min<std::size_t>(std::size_t(out.size()) * 2, limit + 1)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = static_cast<uInt>(static_cast<uLong>(out.size()) - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
        // Without more input and without room used, the stream was cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0)) {
            status = Z_DATA_ERROR;
        }
    }
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > limit) {
        return std::nullopt;
    }
    out.resize(static_cast<qsizetype>(produced));
    return out;
}
