// Trading cache files: a file of any shape loads as itself when its image accounts for every byte and as an empty
// image otherwise; stores, replacements and resets taken from the input keep an image that, written and read
// again, loads unchanged with the same items.

#include "rudiv/src/applayer-5x/dediz/TcCacheStorage.h"

#include "fuzz/FuzzInput.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Turns the input into a cache file, loads it into one storage, then lets the remaining bytes
// drive up to 16 edits on that storage. The edited storage is flushed, and a second one, opened on
// the same folder and name, must load the same items. The two meet only through that file, so the
// flush has to come before the second load.
const std::string& Folder()
{
    return fuzz::ownFolder("tc-cache-fuzz");
}

std::map<unsigned char, std::string> Items(const CTcCacheStorage& storage)
{
    std::map<unsigned char, std::string> items;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int tag = 0; tag < 256; ++tag) {
        const unsigned char t = static_cast<unsigned char>(tag);
        if (!storage.IsDataExist(t))
            continue;
        const unsigned int length = storage.GetDataLength(t);
        unsigned int imageLength = 0;
        const unsigned char* image = storage.GetImage(imageLength);
        const unsigned char* data = storage.GetDataAddr(t);
        // Checked before the copy, so a stored length reaching past the image is reported here
        // rather than read.
        FUZZ_CHECK(data >= image && data + length <= image + imageLength);
        items[t] = std::string(reinterpret_cast<const char*>(data), length);
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const unsigned int fileLength = input.byte() | (unsigned(input.byte()) << 8);
    const std::string file(reinterpret_cast<const char*>(input.rest()), std::min<size_t>(fileLength, input.restSize()));
    const std::string path = Folder() + "f.TCS";
    {
        FILE* out = fopen(path.c_str(), "wb");
        if (!out)
            return 0;
        fwrite(file.data(), 1, file.size(), out);
        fclose(out);
    }
    fuzz::Input script(input.rest() + file.size(), input.restSize() - file.size());

    CTcCacheStorage storage(Folder().c_str(), "f.TCS", true, false);
    storage.LoadFromFile();
    unsigned int length = 0;
    const unsigned char* image = storage.GetImage(length);
    if (!storage.IsChanged())
        FUZZ_CHECK(length == file.size() && memcmp(image, file.data(), length) == 0);
    else
        FUZZ_CHECK(length == 21 && image[0] == 0);
    Items(storage);

    for (int step = 0; step < 16 && script.restSize() > 0; ++step) {
        const unsigned char op = script.byte();
        const unsigned char tag = script.byte();
        // With op 14, 14 % 8 is 6 and the value is 5000 bytes of 'w'; with op 10 and a length byte
        // of 70, it is 70 % 64 = 6 bytes of 0x0A. A reset has already used up its tag byte.
        if (op % 8 == 7) {
            storage.ResetCache();
            continue;
        }
        std::string value(script.byte() % 64, static_cast<char>(op));
        if (op % 8 == 6)
            value.assign(5000, 'w');
        storage.SetData(tag, reinterpret_cast<const unsigned char*>(value.data()), static_cast<unsigned>(value.size()));
    }
    const auto items = Items(storage);
    FUZZ_CHECK(storage.FlushToFile());
    CTcCacheStorage again(Folder().c_str(), "f.TCS", true, false);
    again.LoadFromFile();
    FUZZ_CHECK(!again.IsChanged());
    FUZZ_CHECK(Items(again) == items);
    return 0;
}
