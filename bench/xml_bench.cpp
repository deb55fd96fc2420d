// Parsing and saving a document of about 10 MB with the core's XML library against libxml2 (xmlReadMemory and
// xmlDocDumpMemory): 40,000 records with attributes, text and a nested element each.

#include "litexml/xml.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace {

// The text is made on the first call and kept, so the four benchmarks work on the same bytes.
const std::string& Document()
{
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Records>\r\n";
        // The size is tested before a record is added, so the text ends a little above 10 MiB,
        // with the last record whole. The content is plain ASCII, which reads the same under the
        // declared GB2312.
        for (int i = 0; s.size() < 10 * 1024 * 1024; i++) {
            std::string n = std::to_string(i);
            s += "\t<Record id=\"" + n + "\" code=\"60" + n + "\" name=\"stock &amp; share " + n +
                 "\" price=\"12.34\">\r\n\t\t<Note>a note on record " + n +
                 " with a few words of text &lt;ok&gt;</Note>\r\n\t\t<Empty flag=\"1\"/>\r\n\t</Record>\r\n";
        }
        return s + "</Records>\r\n";
    }();
    return text;
}

void Parse_ours(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        // The document lives inside the loop, so its destruction is timed too, as xmlFreeDoc is in
        // the libxml2 counterpart.
        CXML doc;
        // 936 is the Windows code page for simplified Chinese, given here where libxml2 gets the
        // encoding's name.
        bool ok = doc.LoadXmlMem(text.data(), static_cast<int>(text.size()), 936);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Parse_libxml2(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "GB2312", 0);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Save_ours(benchmark::State& state)
{
    CXML doc;
    // Loaded once before the loop, so only saving is timed.
    doc.LoadXmlMem(Document().data(), static_cast<int>(Document().size()), 936);
    std::string out;
    for (auto _ : state) {
        int nNeeded = 0, nLength = 0;
        // The call without a buffer only asks for the size, which the second call then has to work
        // with. One iteration thus contains two SaveXmlMem calls, while the string keeps its
        // capacity from one iteration to the next.
        doc.SaveXmlMem(nullptr, 0, nNeeded, 936, 936);
        out.resize(static_cast<size_t>(nNeeded));
        doc.SaveXmlMem(out.data(), nNeeded, nLength, 936, 936);
        benchmark::DoNotOptimize(out.data());
    }
}

void Save_libxml2(benchmark::State& state)
{
    xmlDocPtr doc = xmlReadMemory(Document().data(), static_cast<int>(Document().size()), nullptr, "GB2312", 0);
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int nLength = 0;
        xmlDocDumpMemoryEnc(doc, &out, &nLength, "GB2312");
        benchmark::DoNotOptimize(out);
        // xmlDocDumpMemoryEnc allocates the text and leaves it to the caller, so it has to be
        // freed in each iteration.
        xmlFree(out);
    }
    xmlFreeDoc(doc);
}

} // namespace

BENCHMARK(Parse_ours)->Name("XmlParse10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_libxml2)->Name("XmlParse10MB/libxml2")->Unit(benchmark::kMillisecond);
BENCHMARK(Save_ours)->Name("XmlSave10MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Save_libxml2)->Name("XmlSave10MB/libxml2")->Unit(benchmark::kMillisecond);
