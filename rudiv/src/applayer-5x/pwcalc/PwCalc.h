#pragma once
// The formula evaluator: small programs of assignment statements over 32-byte values, run from the binary form
// that trading servers send, or compiled from formula text (the grammar the binary programs are written from).
// Every index, count, child count, function number, nesting depth and node total of a binary program is checked
// before anything runs, so a hostile program fails the run and never reaches outside the tables.
// Not thread-safe: callers serialise runs on one evaluator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using PwValue = std::array<std::uint8_t, 32>;

// A registered function receives its node's own value and the values of its arguments, one per parameter.
using PwFunction = void (*)(PwValue* pSelf, PwValue* const* ppArgs);

struct FuncInfo
{
    char szName[33] = {};
    std::int64_t nParams = 0;
    PwFunction pfn = nullptr;
    std::uint8_t spare = 0;
};

// Kinds of a word: tokens, registered constants and variables share the record.
enum PwWordKind : std::int64_t
{
    PW_WORD_UNSET = 0,
    PW_WORD_NUMBER = 1,
    PW_WORD_VAR = 2,
    PW_WORD_FUNC = 3,
    PW_WORD_OPER = 4,
    PW_WORD_CONST = 5,
};

struct WordInfo
{
    std::int64_t nKind = PW_WORD_UNSET;
    char szName[33] = {};
    std::int64_t nIndex = 0;
    PwValue value{};
    std::int64_t nDepth = 0;
};

enum PwNodeKind : std::int64_t
{
    PW_NODE_ADD = 1,
    PW_NODE_SUB = 2,
    PW_NODE_MUL = 3,
    PW_NODE_DIV = 4,
    PW_NODE_AND = 5,
    PW_NODE_OR = 6,
    PW_NODE_ASSIGN = 7,
    PW_NODE_FUNC = 8,
    PW_NODE_VAR = 9,
    PW_NODE_VALUE = 10,
    PW_NODE_CONST = 11,
};

struct NodeInfo
{
    std::int64_t nKind = 0;
    char szText[40] = {};
    std::int64_t nIndex = 0;
    PwValue value{};
    std::unique_ptr<NodeInfo> pChild[4];
};

struct PswdInfo
{
    const char* pszText = nullptr;
    PwValue result{};
    char szMsg[48] = {};
};

class PwCalc
{
public:
    static constexpr std::int64_t kTableSize = 1000;
    // A binary program nests at most this deep and holds at most this many nodes in all.
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxNodes = 65536;

    PwCalc();
    ~PwCalc();
    PwCalc(const PwCalc&) = delete;
    PwCalc& operator=(const PwCalc&) = delete;

    bool RegFunc(const FuncInfo& info);
    bool RegFunc(std::int64_t nIndex, const FuncInfo& info);
    bool RegConst(const WordInfo& info);
    void UnRegAllFunc();
    void UnRegConst();
    void ResetWord();
    void ResetVar();
    void ClearNodes();
    static void ClearNode(std::unique_ptr<NodeInfo>& pNode);

    // Runs a binary program with the context pointer handed to every function call as its last argument.
    bool Calc(PswdInfo& info, const std::uint8_t* pProgram, std::size_t nLength, void* pContext);
    // Compiles the record's text afresh and evaluates it.
    bool Calc(PswdInfo& info);
    bool AnalyString(PswdInfo& info);
    bool CalcString(PswdInfo& info);
    // Compiles the text afresh and writes its binary form; nLength is the room in, the bytes written out.
    bool Seri(std::uint8_t* pOut, std::size_t& nLength, PswdInfo& info);

    std::int64_t FuncCount() const { return m_nFuncs; }
    std::int64_t StatementCount() const { return m_nStatements; }

private:
    struct Compile;

    bool ReadNode(const std::uint8_t*& p, const std::uint8_t* pEnd, int nDepth, std::size_t& nNodes,
                  void* pContext, std::unique_ptr<NodeInfo>& pOut);
    void CalcNode(NodeInfo& node);
    static void CalcOpera(const NodeInfo& node, const PwValue& left, const PwValue& right, PwValue& out);
    bool EvaluateStatements(PswdInfo& info);

    bool AnalyWord(PswdInfo& info);
    bool EndWord(PswdInfo& info, Compile& c, const char* pWord, std::size_t nLen, bool bAtOper, char cOper);
    bool AnalySyntax(PswdInfo& info);
    bool AnalyNode(std::size_t nFirst, std::size_t nEnd, std::int64_t nDepth, std::unique_ptr<NodeInfo>& pOut);
    bool AnalyParam(std::size_t nFirst, std::size_t nEnd, std::int64_t nDepth, NodeInfo& call);
    bool AddToken(const WordInfo& word);

    std::vector<FuncInfo> m_funcs;
    std::int64_t m_nFuncs = 0;
    std::vector<WordInfo> m_consts;
    std::int64_t m_nConsts = 0;
    std::vector<WordInfo> m_vars;
    std::int64_t m_nVars = 0;
    std::vector<std::int64_t> m_varCreatedBy; // the statement that created each variable
    std::vector<WordInfo> m_words;
    std::int64_t m_nWords = 0;
    std::vector<NodeInfo> m_nodes;
    std::int64_t m_nStatements = 0;
};
