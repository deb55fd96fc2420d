// The byte sequence (CSequence) and the variant record (CVariantData) of the runtime.
//
// Reading: a buffer made from the input, with a capacity and a data length of the input's choosing (the length may
// claim more than the capacity), read with any mix of reads and sections; every read stays within the capacity,
// texts within the data, and a refused read leaves the cursor where it was. Writing: what a script wrote reads back
// in the same order, and a refused write changes nothing but the overflow flag. Records: a record taken from the
// input, changed by a script, stays a record that Create accepts, and every value lies within its used bytes.

#include "rorezavo/sequence.h"

#include "CoreFuzz.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes a read gave lie within the sequence's buffer.
void within(const CSequence& sequence, const void* lpData, DWORD nLength)
{
    // The end may equal the end of the buffer, which lets an empty field sit right behind the last
    // byte.
    const BYTE* begin = sequence.GetBuffer();
    const auto* p = static_cast<const BYTE*>(lpData);
    FUZZ_CHECK(p >= begin && p + nLength <= begin + sequence.GetCapacity());
}

// A length-prefixed field copied into a destination of exactly nSize bytes.
bool readCopy(CSequence& sequence, bool (CSequence::*read)(void*, DWORD, DWORD&), DWORD nSize)
{
    // Allocated at exactly nSize bytes, so that a memory checker notices a write of even one byte
    // too many.
    std::unique_ptr<BYTE[]> bytes(new BYTE[nSize]);
    DWORD length = 0;
    const bool ok = (sequence.*read)(bytes.get(), nSize, length);
    // The length is judged after a successful read alone; a refused one may leave it at any value.
    FUZZ_CHECK(!ok || length <= nSize);
    return ok;
}

// A length-prefixed field read in place.
bool readInPlace(CSequence& sequence, bool (CSequence::*read)(const BYTE*&, DWORD&))
{
    const BYTE* bytes = nullptr;
    DWORD length = 0;
    const bool ok = (sequence.*read)(bytes, length);
    // A successful read may give a null pointer, and then there is no range to check.
    if (ok && bytes)
        within(sequence, bytes, length);
    return ok;
}

// Runs the steps of the script on one sequence and calls itself for sections. The script is shared
// by the levels, so what a section consumes is gone for its parent, and the 64 steps are counted
// per level.
void readAll(fuzz::Input& script, CSequence& sequence, int nDepth)
{
    for (int step = 0; step < 64 && script.restSize() > 0; ++step) {
        // Kept for the check at the end of the step that a refused read has not moved the cursor.
        const DWORD before = sequence.GetCursor();
        bool read = false;
        switch (script.byte() % 10) {
        case 0: {
            BYTE bytes[40];
            // Gives 0 to 39 bytes, so the array is large enough and the empty read is covered as
            // well.
            read = sequence.ReadBinary(bytes, script.byte() % sizeof bytes);
            break;
        }
        case 1: {
            uint32_t value = 0;
            read = sequence.ReadValue(value);
            break;
        }
        case 2: {
            uint64_t value = 0;
            read = sequence.ReadValue(value);
            break;
        }
        case 3: {
            // Gives 1 to 16 bytes, so there is room for at least the terminator.
            const DWORD size = 1 + script.byte() % 16;
            std::unique_ptr<char[]> text(new char[size]);
            read = sequence.ReadString(text.get(), size);
            if (read)
                FUZZ_CHECK(strlen(text.get()) < size);
            break;
        }
        case 4: {
            const char* text = nullptr;
            read = sequence.ReadString(text);
            if (read) {
                // The added 1 takes in the terminator, which has to lie in the buffer as well.
                within(sequence, text, static_cast<DWORD>(strlen(text)) + 1);
                // The terminator must come before the end of the data, not just of the buffer. The
                // smaller of length and capacity counts because the length may claim more than the
                // buffer holds.
                FUZZ_CHECK(text + strlen(text) < reinterpret_cast<const char*>(sequence.GetBuffer()) +
                                                      std::min(sequence.GetLength(), sequence.GetCapacity()));
            }
            break;
        }
        case 5:
            read = readCopy(sequence, &CSequence::ReadBuffer, 1 + script.byte());
            break;
        case 6:
            read = readInPlace(sequence, &CSequence::ReadBuffer);
            break;
        case 7:
            read = readCopy(sequence, &CSequence::ReadLiteBuffer, 1 + script.byte() % 64);
            break;
        case 8:
            read = readInPlace(sequence, &CSequence::ReadLiteBuffer);
            break;
        default: {
            CSequence section;
            read = sequence.ReadSection(section);
            if (read) {
                // A section is a view into its parent, so its whole capacity must lie within the
                // parent's buffer.
                within(sequence, section.GetBuffer(), section.GetCapacity());
                // The outermost call has depth 0, so sections are entered down to depth 4; deeper
                // ones are read but not entered.
                if (nDepth < 4)
                    readAll(script, section, nDepth + 1);
            }
            break;
        }
        }
        FUZZ_CHECK(sequence.GetCursor() <= sequence.GetCapacity());
        FUZZ_CHECK(read || sequence.GetCursor() == before);
    }
}

void reads(fuzz::Input& in)
{
    const DWORD capacity = in.byte() | in.byte() << 8;
    // Reaches 131071, about twice the largest capacity of 65535, so that lengths beyond the buffer
    // come up.
    const DWORD length = in.u32() % 0x20000;
    // Taken before the buffer, which gets what is left of the input.
    const std::string script = fuzz::takeText(in, 256);
    // The real capacity is what the input can fill: 1000 asked for with 100 bytes left gives 100.
    std::vector<BYTE> bytes(in.rest(), in.rest() + std::min<size_t>(in.restSize(), capacity));
    bytes.resize(std::min<size_t>(bytes.size(), capacity));
    // An empty buffer is passed as a null pointer with capacity 0.
    CSequence sequence(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()), length);
    fuzz::Input steps(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    readAll(steps, sequence, 0);
}

// One element of a written message and how to read it back.
struct Element {
    // The same number as the case in the writing switch, which the reading switch repeats, so the
    // two must be changed together.
    int kind;
    // The bytes or text written by kinds 0, 3, 4 and 5; empty for the others.
    std::string data;
    // The number for kind 1 and the count of blank bytes for kind 2.
    uint64_t value;
};

// Runs a script of writes, notes those that succeeded, closes what is still open and then expects
// the reads to return the same elements.
void writeThenRead(fuzz::Input& in)
{
    // Gives 1 to 4096 bytes, small enough for scripts to run into the end of the buffer.
    const DWORD capacity = 1 + (in.byte() | (in.byte() & 0x0F) << 8);
    std::vector<BYTE> buffer(capacity, 0xEE);
    CSequence writer(buffer.data(), capacity, 0);
    std::vector<Element> written;
    // A stack of the offsets from BeginSection; the last one opened is the first one closed.
    std::vector<DWORD> open;
    for (int step = 0; step < 48 && in.restSize() > 0; ++step) {
        const DWORD cursor = writer.GetCursor();
        const DWORD length = writer.GetLength();
        Element element{in.byte() % 8, std::string(), 0};
        bool ok = false;
        switch (element.kind) {
        case 0:
            element.data = fuzz::takeText(in, 64);
            ok = writer.WriteBinary(element.data.data(), static_cast<DWORD>(element.data.size()));
            break;
        case 1:
            element.value = static_cast<uint64_t>(in.u32()) << 32 | in.u32();
            ok = writer.WriteValue(element.value);
            break;
        case 2:
            element.value = in.byte();
            ok = writer.WriteBlank(static_cast<DWORD>(element.value));
            break;
        case 3:
            element.data = fuzz::takeText(in, 64);
            // Passed as a C string and compared whole later, so the text must not contain a zero.
            ok = writer.WriteString(element.data.c_str());
            break;
        case 4:
            element.data = fuzz::takeText(in, 300);
            ok = writer.WriteBuffer(element.data.data(), static_cast<DWORD>(element.data.size()));
            break;
        case 5:
            element.data = fuzz::takeText(in, 300);
            ok = writer.WriteLiteBuffer(element.data.data(), static_cast<DWORD>(element.data.size()));
            break;
        case 6: {
            const DWORD offset = writer.BeginSection();
            ok = offset != CSequence::kFailed;
            if (ok)
                open.push_back(offset);
            break;
        }
        default:
            // With no section open there is nothing to close, so the step is dropped without being
            // noted or checked.
            if (open.empty())
                continue;
            ok = writer.EndSection(open.back());
            // Closing must succeed even after an earlier write was refused for lack of room.
            FUZZ_CHECK(ok);
            open.pop_back();
            break;
        }
        // Refused writes are left out of the list, since they put nothing into the buffer for the
        // reader to find.
        if (ok) {
            written.push_back(element);
        } else {
            // Refused: only the overflow flag tells.
            FUZZ_CHECK(writer.IsOverflow());
            FUZZ_CHECK(writer.GetCursor() == cursor && writer.GetLength() == length);
        }
        FUZZ_CHECK(writer.GetLength() <= capacity);
    }
    // Closes the remaining sections from the innermost outwards and notes a kind 7 for each, so
    // the reader leaves as many sections as it enters.
    while (!open.empty()) {
        FUZZ_CHECK(writer.EndSection(open.back()));
        open.pop_back();
        written.push_back({7, std::string(), 0});
    }

    // Read back in the same order, sections entered as they were opened.
    std::vector<CSequence> readers(1);
    readers.back().SetBuffer(buffer.data(), capacity, writer.GetLength());
    for (const Element& element : written) {
        // Fetched anew for each element, because adding a section's reader may move the vector's
        // storage and leave this reference dangling.
        CSequence& reader = readers.back();
        switch (element.kind) {
        case 0: {
            std::string back(element.data.size(), '\0');
            FUZZ_CHECK(reader.ReadBinary(back.data(), static_cast<DWORD>(back.size())));
            FUZZ_CHECK(back == element.data);
            break;
        }
        case 1: {
            uint64_t value = 0;
            FUZZ_CHECK(reader.ReadValue(value) && value == element.value);
            break;
        }
        case 2: {
            // Checks that the blank bytes can be read, not what they contain.
            std::string skipped(element.value, '\0');
            FUZZ_CHECK(reader.ReadBinary(skipped.data(), static_cast<DWORD>(skipped.size())));
            break;
        }
        case 3: {
            const char* text = nullptr;
            FUZZ_CHECK(reader.ReadString(text) && text == element.data);
            break;
        }
        case 4: {
            const BYTE* bytes = nullptr;
            DWORD length = 0;
            FUZZ_CHECK(reader.ReadBuffer(bytes, length) && length == element.data.size());
            // The length is tested first so that memcmp is not called for an empty field, whose
            // pointer may be null.
            FUZZ_CHECK(length == 0 || memcmp(bytes, element.data.data(), length) == 0);
            break;
        }
        case 5: {
            // The extra byte keeps the destination from being empty when the field is.
            std::vector<BYTE> bytes(element.data.size() + 1);
            DWORD length = 0;
            FUZZ_CHECK(reader.ReadLiteBuffer(bytes.data(), static_cast<DWORD>(bytes.size()), length));
            FUZZ_CHECK(length == element.data.size() && memcmp(bytes.data(), element.data.data(), length) == 0);
            break;
        }
        case 6: {
            CSequence section;
            // Must also move the parent behind the whole section, since the elements after the
            // closing are read from the parent again.
            FUZZ_CHECK(reader.ReadSection(section));
            readers.push_back(section);
            break;
        }
        default:
            // The section was read whole.
            FUZZ_CHECK(readers.size() > 1 && readers.back().GetCursor() == readers.back().GetCapacity());
            readers.pop_back();
            break;
        }
    }
}

// The directory of a record as the layout defines it: entry count, then (key, 32-bit length) slots.
int keyCount(const std::vector<BYTE>& record, BYTE nKey)
{
    // Reads the raw buffer rather than asking the class, as an independent count. Slots are 5
    // bytes wide behind the count byte, so the key of slot 2 is at 1 + 10 = 11. The buffer must
    // hold a record that Create accepted.
    int count = 0;
    for (DWORD i = 0; i < record[0]; ++i)
        count += record[1 + 5 * i] == nKey;
    return count;
}

void records(fuzz::Input& in)
{
    // Gives at most 2047 used bytes; the capacity adds up to 255 bytes of free room.
    const DWORD used = in.byte() | (in.byte() & 0x07) << 8;
    const DWORD capacity = used + in.byte();
    // At least one byte, so that the pointer is valid even for capacity 0.
    std::vector<BYTE> buffer(std::max<DWORD>(capacity, 1), 0);
    // Half of the input stays behind as the script: with 100 bytes left and a used length of 60,
    // the record gets 50 and its last 10 bytes stay zero.
    const size_t take = std::min<size_t>(in.restSize() / 2, used);
    memcpy(buffer.data(), in.rest(), take);
    // Moves the input past the bytes just copied, so that they are not run as script.
    for (size_t i = 0; i < take; ++i)
        in.byte();
    CVariantData record;
    // Bytes that are no record must leave the object empty. The script then starts from an empty
    // record in the same buffer, unless that is refused too.
    if (!record.Create(buffer.data(), capacity, used)) {
        FUZZ_CHECK(record.GetUsedLength() == 0 && !record.IsDataExist(0) && record.GetDataAddr(0) == nullptr);
        if (!record.Create(buffer.data(), capacity, 0))
            return;
    }
    for (int step = 0; step < 32 && in.restSize() > 0; ++step) {
        const BYTE key = in.byte() % 8; // few keys, so that the script meets its own keys again
        switch (in.byte() % 5) {
        case 0: {
            const std::string value = fuzz::takeText(in, 64);
            // A refused write is accepted here, as the record may be full; the checks behind the
            // switch still apply to it.
            if (record.SetData(key, value.data(), static_cast<DWORD>(value.size()))) {
                std::vector<char> back(value.size() + 1);
                FUZZ_CHECK(record.GetData(key, back.data(), static_cast<DWORD>(back.size())) == value.size());
                FUZZ_CHECK(memcmp(back.data(), value.data(), value.size()) == 0);
            }
            break;
        }
        case 1: {
            const std::string text = fuzz::takeText(in, 64);
            const int nField = in.byte() % 16;
            // A field size of 1 or more cuts the text to leave room for the terminator, and 0
            // keeps it whole: ten characters give a length of 5 for size 5 and of 11 for size 0.
            if (record.SetString(key, nField, text.c_str()))
                FUZZ_CHECK(record.GetDataLength(key) ==
                           (nField >= 1 ? std::min<DWORD>(text.size(), nField - 1) : text.size()) + 1);
            break;
        }
        case 2: {
            // A record from the input may hold a key twice. Deleting removes one entry, so the key
            // is still there afterwards if it was counted more than once.
            const int before = keyCount(buffer, key);
            FUZZ_CHECK(record.DelData(key) == (before > 0));
            FUZZ_CHECK(record.IsDataExist(key) == (before > 1));
            break;
        }
        case 3: {
            // A value set from another value of the same record.
            const BYTE other = in.byte() % 8;
            const BYTE* from = record.GetDataAddr(other);
            if (!from)
                break;
            // Copied first, because from points into the record and SetData may move or overwrite
            // the bytes there.
            const std::string copy(reinterpret_cast<const char*>(from), record.GetDataLength(other));
            if (record.SetData(key, from, static_cast<DWORD>(copy.size()))) {
                std::vector<char> back(copy.size() + 1);
                FUZZ_CHECK(record.GetData(key, back.data(), static_cast<DWORD>(back.size())) == copy.size());
                FUZZ_CHECK(memcmp(back.data(), copy.data(), copy.size()) == 0);
            }
            break;
        }
        default: {
            // Gives 0 to 79, often less than the value's length; the result must then be the
            // failure code or a length that fits.
            const DWORD size = in.byte() % 80;
            std::vector<BYTE> out(size + 1);
            const DWORD n = record.GetData(key, out.data(), size);
            FUZZ_CHECK(n == CVariantData::kFailed || n <= size);
            break;
        }
        }
        // Every value lies within the used bytes, and the record is still one that Create takes.
        const DWORD nUsed = record.GetUsedLength();
        FUZZ_CHECK(nUsed <= capacity);
        // Covers the keys 0 to 7 that the script uses.
        for (int k = 0; k < 8; ++k) {
            if (const BYTE* value = record.GetDataAddr(static_cast<BYTE>(k)))
                FUZZ_CHECK(value >= buffer.data() && value + record.GetDataLength(static_cast<BYTE>(k)) <=
                                                         buffer.data() + nUsed);
        }
        // Create runs on a copy, so the check cannot change the record that the next step works
        // on.
        std::vector<BYTE> copy(buffer.begin(), buffer.begin() + capacity);
        CVariantData again;
        FUZZ_CHECK(again.Create(copy.data(), capacity, nUsed));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    // The first byte picks the part to run and the rest of the input belongs to that part, so
    // changing the modulus or the order gives stored inputs another meaning.
    switch (in.byte() % 3) {
    case 0:
        reads(in);
        break;
    case 1:
        writeThenRead(in);
        break;
    default:
        records(in);
        break;
    }
    return 0;
}
