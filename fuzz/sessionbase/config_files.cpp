// Configuration files as found on disk. The first byte chooses the kind (JSON or XML) and whether the file is
// enciphered (the rest is then enciphered first, so that the reader sees it deciphered); the rest is the file.
//
// What must hold: no read or write outside the buffers; reads of any path answer texts within their size; a JSON
// document that loaded renders a text that loads again to the same text; nothing is written to a read-only file.

#include "SessionManager/Base/CCfgJson.h"
#include "SessionManager/Base/CCfgXML.h"

#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string TempPath(bool bEncrypt)
{
    return fuzz::ownFolder("fuzz_config_files") + (bEncrypt ? "cfg.dax" : "cfg.cfg");
}

void Write(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

std::string Read(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    fclose(file);
    return bytes;
}

void Probe(kiv::mobile::ILocalCfg& cfg)
{
    const char* paths[] = {"", "/", "A", "A/B", "Hosts/Host", " a / /b ", "1/2/3/4/5/6/7/8/9/10/11"};
    for (const char* path : paths) {
        char out[16];
        memset(out, 'x', sizeof out);
        cfg.GetItemAttribute(path, "k", out, 8, -1, false);
        FUZZ_CHECK(strlen(out) < 8);
        cfg.GetItemAttributeEx(path, "0", "d", out, 8, 1, false);
        FUZZ_CHECK(strlen(out) < 8);
        cfg.GetItemAttribute(path, "k", 0, false);
        cfg.GetItemAttributeFloat(path, "1", 2, false);
        cfg.GetItemNum(path, "k", false);
    }
    char buffer[256];
    int32_t n = cfg.GetAllCfg(buffer, sizeof buffer);
    FUZZ_CHECK(n >= 0 && n <= static_cast<int32_t>(sizeof buffer));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    const bool bXml = selector & 1;
    const bool bEncrypt = selector & 2;
    std::string bytes = in.restText();
    if (bEncrypt) {
        // Whole blocks go through the cipher; a tail shorter than a block stays as it is.
        size_t nWhole = bytes.size() / 8 * 8;
        std::string head = DaxEncipher(bytes.data(), nWhole);
        bytes = head.substr(0, nWhole) + bytes.substr(nWhole);
    }
    const std::string path = TempPath(bEncrypt);
    Write(path, bytes);
    if (bXml) {
        CCfgXML cfg(kiv::mobile::ILocalCfg::CfgType_XML, path.c_str(), bEncrypt, true);
        Probe(cfg);
        cfg.SetItemAttribute("Hosts/Host", "Ip", "1", 2, true);
        cfg.GetAllCfg();
    } else {
        CCfgJson cfg(kiv::mobile::ILocalCfg::CfgType_Json, path.c_str(), bEncrypt, true);
        Probe(cfg);
        TClibStr text = cfg.GetAllCfg();
        if (!text.IsEmpty()) {
            CCfgJson again(kiv::mobile::ILocalCfg::CfgType_MemCache, path.c_str(), false, true);
            FUZZ_CHECK(again.SetAllCfg(text) == 0);
            FUZZ_CHECK(strcmp(again.GetAllCfg(), text) == 0);
        }
        cfg.SetItemAttribute("L", "3", "x", 1, true);
        cfg.AddJsonArrayItem("A/B", "L", true);
        cfg.DelItem("A", "k", 0, true);
    }
    FUZZ_CHECK(Read(path) == bytes);
    remove(path.c_str());
    return 0;
}
