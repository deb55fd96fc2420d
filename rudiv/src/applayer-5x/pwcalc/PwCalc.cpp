/*
 * Builds assignment trees in m_nodes, either by decoding a binary program or by tokenising and
 * parsing formula text, then evaluates them in order through EvaluateStatements. The text path
 * runs character by character: AnalyWord collects tokens in m_words, and at each ';' AnalySyntax
 * turns them into one statement tree and the tokens are dropped. Functions and constants stay
 * registered between runs, while words, variables and nodes belong to one run and must be reset
 * before the next. Seri takes the text path too but writes the trees out in the layout ReadNode
 * reads instead of evaluating them.
 */
#include "rudiv/src/applayer-5x/pwcalc/PwCalc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void SetMessage(PswdInfo& info, const char* pszMsg)
{
    // Truncates if needed and terminates in either case. The longest message used here, the clash
    // with a const name, has 47 characters and exactly fills the 48 bytes of szMsg, so a longer
    // one would be cut.
    std::snprintf(info.szMsg, sizeof info.szMsg, "%s", pszMsg);
}

void SetText(char* pDst, std::size_t nRoom, const char* pszSrc)
{
    std::snprintf(pDst, nRoom, "%s", pszSrc);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsOperChar(char c)
{
    // strchr also finds the terminating NUL of its list, so without the second test '\0' would
    // count as an operator.
    return std::strchr("&()*+,-/:;=|", c) != nullptr && c != '\0';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWordChar(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::uint16_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The index a written node carries: the decimal number after the first character of its name (F3, V0, C12).
std::uint16_t NameIndex(const char* pszName)
{
    // An empty name is not stepped past, so the loop stops at its NUL. "C12" gives 12, a name
    // without a digit in second place gives 0, and larger numbers wrap at 16 bits: "C70000" gives
    // 4464.
    unsigned n = 0;
    for (const char* p = pszName[0] ? pszName + 1 : pszName; IsDigit(*p); ++p)
        n = (n * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFu;
    return static_cast<std::uint16_t>(n);
}

bool IsOperWord(const WordInfo& w, char c)
{
    return w.nKind == PW_WORD_OPER && w.szName[0] == c;
}

} // namespace

// Scanner state for one AnalyWord run, passed by reference to EndWord. The first two flags are
// cleared at each ';', while bOutputSeen and bOutputStatementEnded stay set to the end of the
// text.
struct PwCalc::Compile
{
    bool bStatementStarted = false; // a word or operator of the current statement has been seen
    bool bFirstWordDone = false;
    bool bOutputSeen = false;       // ":" has appeared in the text
    bool bOutputStatementEnded = false;
    // Becomes bOutputStatementEnded when the statement's ';' arrives, which is what makes the ':'
    // statement the last one allowed.
    bool bCurrentHoldsOutput = false;
    // Count of open brackets. It must be back at 0 at each ';'.
    std::int64_t nDepth = 0;
};

PwCalc::PwCalc()
    : m_funcs(kTableSize), m_consts(kTableSize), m_vars(kTableSize), m_varCreatedBy(kTableSize, 0),
      m_words(kTableSize), m_nodes(kTableSize)
{
}

PwCalc::~PwCalc() = default;

bool PwCalc::RegFunc(const FuncInfo& info)
{
    if (m_nFuncs >= kTableSize)
        return false;
    // Appends behind the highest slot filled so far, not into a gap left by registration at chosen
    // indexes.
    return RegFunc(m_nFuncs, info);
}

bool PwCalc::RegFunc(std::int64_t nIndex, const FuncInfo& info)
{
    if (nIndex < 0 || nIndex >= kTableSize)
        return false;
    FuncInfo& slot = m_funcs[static_cast<std::size_t>(nIndex)];
    // An occupied slot is simply replaced. Registering at 5 in an empty table raises the count to
    // 6 and leaves slots 0 to 4 with a null pfn, which is why the lookups by name and ReadNode
    // test pfn as well as the count.
    slot = info;
    slot.szName[sizeof slot.szName - 1] = '\0';
    if (m_nFuncs < nIndex + 1)
        m_nFuncs = nIndex + 1;
    return true;
}

bool PwCalc::RegConst(const WordInfo& info)
{
    if (m_nConsts >= kTableSize)
        return false;
    WordInfo& slot = m_consts[static_cast<std::size_t>(m_nConsts)];
    slot = WordInfo{};
    slot.nKind = PW_WORD_CONST;
    // Only the name and the value come from the caller; kind and index are set here. The whole
    // name array is copied, so the last byte is forced to NUL afterwards.
    std::memcpy(slot.szName, info.szName, sizeof slot.szName);
    slot.szName[sizeof slot.szName - 1] = '\0';
    slot.nIndex = m_nConsts;
    slot.value = info.value;
    ++m_nConsts;
    return true;
}

void PwCalc::UnRegAllFunc()
{
    std::fill(m_funcs.begin(), m_funcs.end(), FuncInfo{});
    m_nFuncs = 0;
}

void PwCalc::UnRegConst()
{
    std::fill(m_consts.begin(), m_consts.end(), WordInfo{});
    m_nConsts = 0;
}

void PwCalc::ResetWord()
{
    std::fill(m_words.begin(), m_words.end(), WordInfo{});
    m_nWords = 0;
}

void PwCalc::ResetVar()
{
    // Zeroing the values matters to binary programs: a variable read before any statement assigns
    // it evaluates as 32 zero bytes.
    std::fill(m_vars.begin(), m_vars.end(), WordInfo{});
    std::fill(m_varCreatedBy.begin(), m_varCreatedBy.end(), 0);
    m_nVars = 0;
}

void PwCalc::ClearNodes()
{
    // Nodes own their children through unique_ptr and can't be copied, so std::fill won't do;
    // assigning a fresh node to each slot also frees the old tree.
    for (NodeInfo& node : m_nodes)
        node = NodeInfo{};
    m_nStatements = 0;
}

void PwCalc::ClearNode(std::unique_ptr<NodeInfo>& pNode)
{
    pNode.reset();
}

// ---- binary programs ----

bool PwCalc::ReadNode(const std::uint8_t*& p, const std::uint8_t* pEnd, int nDepth, std::size_t& nNodes,
                      void* pContext, std::unique_ptr<NodeInfo>& pOut)
{
    // The node total is shared by the whole program through the reference, while the depth starts
    // at 0 for each statement. The last test guarantees the four header bytes read below: child
    // count, kind and a little-endian 16-bit index.
    if (nDepth > kMaxDepth || ++nNodes > kMaxNodes || pEnd - p < 4)
        return false;
    auto node = std::make_unique<NodeInfo>();
    const unsigned nChildren = p[0];
    // A statement's own kind byte is not read: it is always an assignment.
    node->nKind = nDepth == 0 ? std::int64_t{PW_NODE_ASSIGN} : std::int64_t{p[1]};
    if (nChildren > 4)
        return false;
    // CalcNode uses these indexes without checking them again, so the range test has to happen
    // here. The text takes the form NameIndex can parse back, for example "V3".
    if (node->nKind == PW_NODE_FUNC || node->nKind == PW_NODE_VAR || node->nKind == PW_NODE_CONST)
    {
        node->nIndex = ReadU16(p + 2);
        if (node->nIndex >= kTableSize)
            return false;
        const char cPrefix = node->nKind == PW_NODE_FUNC ? 'F' : node->nKind == PW_NODE_VAR ? 'V' : 'C';
        std::snprintf(node->szText, sizeof node->szText, "%c%d", cPrefix, static_cast<int>(node->nIndex));
    }
    p += 4;
    for (unsigned i = 0; i < nChildren; ++i)
    {
        if (!ReadNode(p, pEnd, nDepth + 1, nNodes, pContext, node->pChild[i]))
            return false;
        // The 32 bytes of a literal follow its header and are read by the parent. A statement
        // assigning a literal to variable 0 is thus 4 + 4 + 4 + 32 = 44 bytes: statement,
        // variable, literal header, value.
        if (node->pChild[i]->nKind == PW_NODE_VALUE)
        {
            if (pEnd - p < 32)
                return false;
            std::memcpy(node->pChild[i]->value.data(), p, 32);
            p += 32;
        }
    }
    // Runs before the parent reads the 32 bytes, so a literal's value always follows directly on
    // its own header.
    if (node->nKind == PW_NODE_VALUE && nChildren != 0)
        return false;
    // CalcNode dereferences the first two children of an operator unconditionally. Further
    // children are accepted but never evaluated.
    if (node->nKind >= PW_NODE_ADD && node->nKind <= PW_NODE_OR && nChildren < 2)
        return false;
    if (node->nKind == PW_NODE_FUNC)
    {
        // Taking the reference before the count test is fine because the index was already held
        // below kTableSize.
        const FuncInfo& fn = m_funcs[static_cast<std::size_t>(node->nIndex)];
        if (node->nIndex >= m_nFuncs || fn.pfn == nullptr)
            return false;
        unsigned nHave = nChildren;
        // The context pointer becomes an extra literal behind the children present, its bytes at
        // the front of the value and the rest zero. With two children it is the third argument; a
        // call that already has four children gets none.
        if (nHave < 4)
        {
            auto ctx = std::make_unique<NodeInfo>();
            ctx->nKind = PW_NODE_VALUE;
            std::memcpy(ctx->value.data(), &pContext, sizeof pContext);
            node->pChild[nHave++] = std::move(ctx);
        }
        // The context counts towards the parameters, so a function of three needs only two
        // children in the program. A parameter count outside 0 to 4 passes here, and CalcNode then
        // skips the call and leaves the value zero.
        if (fn.nParams >= 0 && fn.nParams <= 4 && nHave < static_cast<unsigned>(fn.nParams))
            return false;
    }
    pOut = std::move(node);
    return true;
}

bool PwCalc::Calc(PswdInfo& info, const std::uint8_t* pProgram, std::size_t nLength, void* pContext)
{
    ResetWord();
    ResetVar();
    ClearNodes();
    if (nLength == 0 || pProgram == nullptr)
        return false;
    const std::uint8_t* p = pProgram;
    const std::uint8_t* pEnd = pProgram + nLength;
    std::size_t nNodes = 0;
    // Each ReadNode that succeeds consumes at least one four-byte header, so the loop ends, and
    // trailing bytes that form no complete statement fail the whole program.
    while (p < pEnd)
    {
        if (m_nStatements >= kTableSize)
            return ClearNodes(), false;
        std::unique_ptr<NodeInfo> stmt;
        // EvaluateStatements writes to the slot named by child 0 and evaluates child 1, so both
        // must exist and the first must be a variable. On failure the statements already read are
        // dropped too, and nothing has been evaluated yet.
        if (!ReadNode(p, pEnd, 0, nNodes, pContext, stmt) || !stmt->pChild[0] || !stmt->pChild[1] ||
            stmt->pChild[0]->nKind != PW_NODE_VAR)
            return ClearNodes(), false;
        stmt->nKind = PW_NODE_ASSIGN;
        m_nodes[static_cast<std::size_t>(m_nStatements++)] = std::move(*stmt);
    }
    return EvaluateStatements(info);
}

void PwCalc::CalcOpera(const NodeInfo& node, const PwValue& left, const PwValue& right, PwValue& out)
{
    // Each byte is computed on its own, with no carry or borrow into its neighbour, and only the
    // low 8 bits are kept: 200 + 100 gives 44, 3 - 5 gives 254, 20 * 20 gives 144. Division by a
    // zero byte gives 0 for that byte.
    for (std::size_t b = 0; b < out.size(); ++b)
    {
        const unsigned l = left[b];
        const unsigned r = right[b];
        unsigned v = 0;
        switch (node.nKind)
        {
        case PW_NODE_ADD: v = l + r; break;
        case PW_NODE_SUB: v = l - r; break;
        case PW_NODE_MUL: v = l * r; break;
        case PW_NODE_DIV: v = r == 0 ? 0 : l / r; break;
        case PW_NODE_AND: v = l & r; break;
        case PW_NODE_OR: v = l | r; break;
        default: break;
        }
        out[b] = static_cast<std::uint8_t>(v);
    }
}

void PwCalc::CalcNode(NodeInfo& node)
{
    // Fills node.value after its operands have been computed, recursing down the tree. Literals
    // fall to the default case because their value was stored when the tree was built.
    switch (node.nKind)
    {
    case PW_NODE_ADD:
    case PW_NODE_SUB:
    case PW_NODE_MUL:
    case PW_NODE_DIV:
    case PW_NODE_AND:
    case PW_NODE_OR:
        CalcNode(*node.pChild[0]);
        CalcNode(*node.pChild[1]);
        CalcOpera(node, node.pChild[0]->value, node.pChild[1]->value, node.value);
        break;
    case PW_NODE_FUNC:
    {
        const FuncInfo& fn = m_funcs[static_cast<std::size_t>(node.nIndex)];
        // Keeps the loop below inside args and the node's four children, and covers a function
        // that was unregistered between compiling and running. The node's value is left as it was.
        if (fn.nParams < 0 || fn.nParams > 4 || fn.pfn == nullptr)
            break;
        PwValue* args[4] = {};
        for (std::int64_t i = 0; i < fn.nParams; ++i)
        {
            // Only the first nParams children are evaluated, left to right. The function gets
            // pointers to the child values themselves, not copies, and returns its result by
            // writing through its first argument.
            CalcNode(*node.pChild[i]);
            args[i] = &node.pChild[i]->value;
        }
        fn.pfn(&node.value, args);
        break;
    }
    case PW_NODE_VAR:
        node.value = m_vars[static_cast<std::size_t>(node.nIndex)].value;
        break;
    case PW_NODE_CONST:
        node.value = m_consts[static_cast<std::size_t>(node.nIndex)].value;
        break;
    default:
        break;
    }
}

bool PwCalc::EvaluateStatements(PswdInfo& info)
{
    // Empty text compiles without error but yields no statement, so it fails here, with no message
    // set.
    if (m_nStatements <= 0)
        return false;
    for (std::int64_t i = 0; i < m_nStatements; ++i)
    {
        NodeInfo& stmt = m_nodes[static_cast<std::size_t>(i)];
        // Statements run strictly in order, so a later one sees what earlier ones assigned. The
        // target node is never evaluated; only its index is used.
        CalcNode(*stmt.pChild[1]);
        m_vars[static_cast<std::size_t>(stmt.pChild[0]->nIndex)].value = stmt.pChild[1]->value;
    }
    // The result is picked by slot number, not by the last target: after three statements it is
    // variable 2. The statement limit of kTableSize keeps this index in range.
    info.result = m_vars[static_cast<std::size_t>(m_nStatements - 1)].value;
    return true;
}

// ---- formula text ----

bool PwCalc::Calc(PswdInfo& info)
{
    // AnalyString clears only the words, so variables and statements of an earlier run have to be
    // removed here or the new text would be added to them.
    ResetWord();
    ResetVar();
    ClearNodes();
    return AnalyString(info) && CalcString(info);
}

bool PwCalc::CalcString(PswdInfo& info)
{
    return EvaluateStatements(info);
}

bool PwCalc::AnalyString(PswdInfo& info)
{
    // Messages are written only on some failures and never cleared, so after a false return szMsg
    // may still hold what was there before.
    if (info.pszText == nullptr)
    {
        SetMessage(info, "no password string");
        return false;
    }
    return AnalyWord(info);
}

bool PwCalc::AddToken(const WordInfo& word)
{
    if (m_nWords >= kTableSize)
        return false;
    m_words[static_cast<std::size_t>(m_nWords++)] = word;
    return true;
}

bool PwCalc::AnalyWord(PswdInfo& info)
{
    Compile c;
    ResetWord();
    const char* pText = info.pszText;
    const char* pWord = nullptr;
    std::size_t nWord = 0;
    PswdInfo* pInfo = &info;
    auto fail = [pInfo](const char* pszMsg) {
        if (pszMsg)
            SetMessage(*pInfo, pszMsg);
        return false;
    };
    // Runs of letters and digits are gathered into a word, which is only classified by EndWord
    // once a blank or an operator ends it. Failures with a null message return false without
    // touching szMsg.
    for (const char* p = pText;; ++p)
    {
        const char ch = *p;
        if (ch == '\0')
            break;
        if (IsWordChar(ch))
        {
            // A word that starts with a digit must consist of digits, so "12ab" is refused while
            // "ab12" is a name.
            if (nWord == 0)
                pWord = p;
            else if (IsDigit(*pWord) && !IsDigit(ch))
                return fail(nullptr);
            // EndWord copies the word into a 33-byte array and relies on this limit for its
            // terminating NUL.
            if (++nWord > 32)
                return fail(nullptr);
            continue;
        }
        const bool bSpace = IsSpace(ch);
        const bool bOper = IsOperChar(ch);
        if (!bSpace && !bOper)
            return fail("unrecognized character");
        // The pending word must be stored before the operator that ended it, or the tokens would
        // be out of order. EndWord is also told whether an operator follows directly, since some
        // of its checks apply only then.
        if (nWord > 0)
        {
            if (!EndWord(info, c, pWord, nWord, bOper, ch))
                return false;
            nWord = 0;
        }
        if (bSpace)
            continue;
        WordInfo tok;
        tok.nKind = PW_WORD_OPER;
        tok.szName[0] = ch;
        switch (ch)
        {
        // Both brackets of a pair carry the depth outside them and the tokens between them one
        // more. In "a=(1+2)*3;" the brackets and '*' have depth 0 and '+' has depth 1, which is
        // what AnalyNode relies on to find its split.
        case '(':
            tok.nDepth = c.nDepth++;
            break;
        case ')':
            tok.nDepth = --c.nDepth;
            break;
        case ':':
            if (c.bOutputSeen)
                return fail("support only one output var");
            c.bOutputSeen = true;
            c.bCurrentHoldsOutput = true;
            tok.nDepth = c.nDepth;
            break;
        // Closes the statement: the tokens are parsed into m_nodes and then discarded, so the
        // limit of kTableSize tokens applies to each statement separately. The ';' itself is never
        // stored, as continue skips AddToken.
        case ';':
            if (c.nDepth != 0)
                return fail("brackets not match");
            if (c.bOutputStatementEnded)
                return fail("extra string at the tail");
            if (m_nStatements >= kTableSize)
                return fail(nullptr);
            if (!AnalySyntax(info))
                return false;
            ResetWord();
            c.bStatementStarted = false;
            c.bFirstWordDone = false;
            if (c.bCurrentHoldsOutput)
                c.bOutputStatementEnded = true;
            c.bCurrentHoldsOutput = false;
            continue;
        default:
            tok.nDepth = c.nDepth;
            break;
        }
        c.bStatementStarted = true;
        if (!AddToken(tok))
            return fail(nullptr);
    }
    // The last statement needs its ';' as well: "a=1" without one ends here.
    if (nWord > 0 || c.bStatementStarted)
        return fail("extra string at the tail");
    return true;
}

bool PwCalc::EndWord(PswdInfo& info, Compile& c, const char* pWord, std::size_t nLen, bool bAtOper, char cOper)
{
    auto fail = [&info](const char* pszMsg) {
        SetMessage(info, pszMsg);
        return false;
    };
    char szName[33] = {};
    std::memcpy(szName, pWord, nLen);
    const bool bNumber = IsDigit(szName[0]);
    WordInfo tok;
    tok.nDepth = c.nDepth;
    SetText(tok.szName, sizeof tok.szName, szName);
    if (c.bOutputStatementEnded && !bAtOper)
        return fail("undefined var cannot be used");
    // The first word of a statement names the variable being assigned, and a new name gets the
    // next free slot. Names of functions and constants are refused because the lookup further down
    // tries those first and would never reach the variable.
    if (!c.bFirstWordDone)
    {
        if (bNumber)
            return fail("first word must be a variable");
        if (bAtOper && cOper != ':' && cOper != '=')
            return fail("variable must be followed by ':' or '='");
        for (std::int64_t i = 0; i < m_nFuncs; ++i)
            if (m_funcs[static_cast<std::size_t>(i)].pfn && std::strcmp(m_funcs[static_cast<std::size_t>(i)].szName, szName) == 0)
                return fail("new var name cannot be the same as a func name");
        for (std::int64_t i = 0; i < m_nConsts; ++i)
            if (std::strcmp(m_consts[static_cast<std::size_t>(i)].szName, szName) == 0)
                return fail("new var name cannot be the same as a const name");
        // Assigning to a known name reuses its slot and keeps its original creating statement.
        std::int64_t nVar = 0;
        while (nVar < m_nVars && std::strcmp(m_vars[static_cast<std::size_t>(nVar)].szName, szName) != 0)
            ++nVar;
        if (nVar == m_nVars)
        {
            if (m_nVars >= kTableSize)
                return false;
            WordInfo& var = m_vars[static_cast<std::size_t>(m_nVars)];
            var = WordInfo{};
            var.nKind = PW_WORD_VAR;
            SetText(var.szName, sizeof var.szName, szName);
            var.nIndex = m_nVars;
            // Lets the lookup below refuse a variable inside the statement that creates it:
            // "x=x+1;" alone fails, while in "x=1;x=x+1;" x was created by statement 0 and may be
            // read in statement 1.
            m_varCreatedBy[static_cast<std::size_t>(m_nVars)] = m_nStatements;
            ++m_nVars;
        }
        c.bFirstWordDone = true;
        c.bStatementStarted = true;
        tok.nKind = PW_WORD_VAR;
        tok.nIndex = nVar;
        return AddToken(tok);
    }
    // Catches two operands in a row when the second one touches an operator, as in "a=b c+1;".
    if (bAtOper && (m_nWords == 0 || m_words[static_cast<std::size_t>(m_nWords - 1)].nKind != PW_WORD_OPER))
        return fail("undefined var cannot be used");
    if (bNumber)
    {
        // The number wraps modulo 2^32 and is stored little-endian eight times over to fill the 32
        // bytes: 258 becomes 02 01 00 00 repeated. As CalcOpera works on bytes, 255+1 gives 0, not
        // 256.
        std::uint32_t v = 0;
        for (const char* p = szName; *p; ++p)
            v = v * 10u + static_cast<std::uint32_t>(*p - '0');
        tok.nKind = PW_WORD_NUMBER;
        for (std::size_t lane = 0; lane < 8; ++lane)
            for (std::size_t b = 0; b < 4; ++b)
                tok.value[lane * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        return AddToken(tok);
    }
    for (std::int64_t i = 0; i < m_nFuncs; ++i)
        if (m_funcs[static_cast<std::size_t>(i)].pfn && std::strcmp(m_funcs[static_cast<std::size_t>(i)].szName, szName) == 0)
        {
            tok.nKind = PW_WORD_FUNC;
            tok.nIndex = i;
            return AddToken(tok);
        }
    for (std::int64_t i = 0; i < m_nConsts; ++i)
        if (std::strcmp(m_consts[static_cast<std::size_t>(i)].szName, szName) == 0)
        {
            tok.nKind = PW_WORD_CONST;
            tok.nIndex = i;
            tok.value = m_consts[static_cast<std::size_t>(i)].value;
            return AddToken(tok);
        }
    // m_nStatements rises only when a ';' has been parsed, so here it is the number of the
    // statement being read.
    for (std::int64_t i = 0; i < m_nVars; ++i)
        if (std::strcmp(m_vars[static_cast<std::size_t>(i)].szName, szName) == 0 &&
            m_varCreatedBy[static_cast<std::size_t>(i)] < m_nStatements)
        {
            tok.nKind = PW_WORD_VAR;
            tok.nIndex = i;
            return AddToken(tok);
        }
    return fail("undefined var cannot be used");
}

bool PwCalc::AnalySyntax(PswdInfo& info)
{
    // The shortest statement is a variable, ':' or '=' and one operand.
    if (m_nWords < 3 || m_words[0].nKind != PW_WORD_VAR || m_words[1].nKind != PW_WORD_OPER)
    {
        SetMessage(info, "incomplete expressions");
        return false;
    }
    const char cAssign = m_words[1].szName[0];
    if (cAssign != ':' && cAssign != '=')
    {
        SetMessage(info, "no expected assignment");
        return false;
    }
    NodeInfo stmt;
    stmt.nKind = PW_NODE_ASSIGN;
    stmt.szText[0] = cAssign;
    stmt.pChild[0] = std::make_unique<NodeInfo>();
    stmt.pChild[0]->nKind = PW_NODE_VAR;
    stmt.pChild[0]->nIndex = m_words[0].nIndex;
    SetText(stmt.pChild[0]->szText, sizeof stmt.pChild[0]->szText, m_words[0].szName);
    // The statement is stored only if its expression parses, so a failure leaves m_nStatements
    // unchanged. Failures inside AnalyNode set no message.
    if (!AnalyNode(2, static_cast<std::size_t>(m_nWords), 0, stmt.pChild[1]))
        return false;
    m_nodes[static_cast<std::size_t>(m_nStatements++)] = std::move(stmt);
    return true;
}

// Drops enclosing bracket pairs whose inside holds no token of the outer depth; returns how many were dropped.
static int DropOuterBrackets(const std::vector<WordInfo>& words, std::size_t& nFirst, std::size_t& nEnd,
                             std::int64_t& nDepth)
{
    int nDropped = 0;
    while (nEnd - nFirst >= 2 && IsOperWord(words[nFirst], '(') && IsOperWord(words[nEnd - 1], ')'))
    {
        // A token of the outer depth in between means that the first and last bracket don't belong
        // together: "(1+2)*(3+4)" keeps its brackets because of '*', while "((1+2))" loses both
        // pairs and the depth rises by 2.
        bool bOuter = false;
        for (std::size_t i = nFirst + 1; i + 1 < nEnd && !bOuter; ++i)
            bOuter = words[i].nDepth == nDepth;
        if (bOuter)
            break;
        ++nFirst;
        --nEnd;
        ++nDepth;
        ++nDropped;
    }
    return nDropped;
}

bool PwCalc::AnalyNode(std::size_t nFirst, std::size_t nEnd, std::int64_t nDepth, std::unique_ptr<NodeInfo>& pOut)
{
    DropOuterBrackets(m_words, nFirst, nEnd, nDepth);
    if (nFirst >= nEnd)
        return false;
    static const char* const kLevels[] = {"|", "&", "+-", "*/"};
    // Levels run from loosest to tightest binding, and splitting at the loosest operator first
    // makes the tighter ones end up deeper in the tree: "1+2*3" splits at '+'.
    for (const char* pszLevel : kLevels)
    {
        // Scanning from the right makes equal operators group to the left: "8-3-2" splits at the
        // second '-' and gives (8-3)-2 = 3. The first and last token are never split points, so
        // each side has at least one token and a leading '-' is not a sign.
        for (std::size_t i = nEnd - 1; nEnd - nFirst >= 3 && i > nFirst; --i)
        {
            if (i == nEnd - 1)
                continue;
            const WordInfo& w = m_words[i];
            // Operators inside brackets have a greater depth and are left to the recursive call
            // that drops those brackets.
            if (w.nKind != PW_WORD_OPER || w.nDepth != nDepth || std::strchr(pszLevel, w.szName[0]) == nullptr)
                continue;
            auto node = std::make_unique<NodeInfo>();
            switch (w.szName[0])
            {
            case '|': node->nKind = PW_NODE_OR; break;
            case '&': node->nKind = PW_NODE_AND; break;
            case '+': node->nKind = PW_NODE_ADD; break;
            case '-': node->nKind = PW_NODE_SUB; break;
            case '*': node->nKind = PW_NODE_MUL; break;
            default: node->nKind = PW_NODE_DIV; break;
            }
            node->szText[0] = w.szName[0];
            if (!AnalyNode(nFirst, i, nDepth, node->pChild[0]) || !AnalyNode(i + 1, nEnd, nDepth, node->pChild[1]))
                return false;
            pOut = std::move(node);
            return true;
        }
    }
    const WordInfo& first = m_words[nFirst];
    auto node = std::make_unique<NodeInfo>();
    node->nIndex = first.nIndex;
    SetText(node->szText, sizeof node->szText, first.szName);
    if (nEnd - nFirst == 1)
    {
        if (first.nKind == PW_WORD_NUMBER)
        {
            node->nKind = PW_NODE_VALUE;
            node->value = first.value;
        }
        else if (first.nKind == PW_WORD_VAR)
            node->nKind = PW_NODE_VAR;
        else if (first.nKind == PW_WORD_CONST)
            node->nKind = PW_NODE_CONST;
        else
            return false;
        pOut = std::move(node);
        return true;
    }
    // Several tokens without an operator at this depth can only be a function call. A function
    // name on its own was already refused above, so a call without arguments still needs "()".
    if (first.nKind != PW_WORD_FUNC)
        return false;
    node->nKind = PW_NODE_FUNC;
    if (!AnalyParam(nFirst + 1, nEnd, nDepth, *node))
        return false;
    pOut = std::move(node);
    return true;
}

bool PwCalc::AnalyParam(std::size_t nFirst, std::size_t nEnd, std::int64_t nDepth, NodeInfo& call)
{
    const std::int64_t nParams = m_funcs[static_cast<std::size_t>(call.nIndex)].nParams;
    if (nParams < 0 || nParams > 4)
        return false;
    // Brackets are required, and redundant pairs go as well, so f((a,b)) reads like f(a,b). The
    // depth is now that of the arguments, so commas of nested calls are not taken as separators.
    if (DropOuterBrackets(m_words, nFirst, nEnd, nDepth) == 0)
        return false;
    if (nFirst == nEnd)
        return nParams == 0;
    std::int64_t nArg = 0;
    std::size_t nStart = nFirst;
    // Running to nEnd inclusive lets the end close the last argument as a comma would. An empty
    // argument fails in AnalyNode, and the count is tested first so that pChild is never indexed
    // past its four slots.
    for (std::size_t i = nFirst; i <= nEnd; ++i)
    {
        if (i < nEnd && !(IsOperWord(m_words[i], ',') && m_words[i].nDepth == nDepth))
            continue;
        if (nArg >= nParams || !AnalyNode(nStart, i, nDepth, call.pChild[nArg]))
            return false;
        ++nArg;
        nStart = i + 1;
    }
    // The number of arguments must match exactly; unlike ReadNode, nothing adds a context argument
    // here.
    return nArg == nParams;
}

// ---- the binary writer ----

static bool WriteNode(const NodeInfo& node, std::uint8_t* pOut, std::size_t nRoom, std::size_t& nUsed)
{
    // nUsed grows only after a check like this one, so the subtraction can't wrap.
    if (nRoom - nUsed < 4)
        return false;
    unsigned nChildren = 0;
    while (nChildren < 4 && node.pChild[nChildren])
        ++nChildren;
    std::uint8_t* p = pOut + nUsed;
    p[0] = static_cast<std::uint8_t>(nChildren);
    p[1] = static_cast<std::uint8_t>(node.nKind);
    p[2] = p[3] = 0;
    if (node.nKind == PW_NODE_FUNC || node.nKind == PW_NODE_VAR || node.nKind == PW_NODE_CONST)
    {
        // The index is taken from the digits of the name, not from nIndex: a function named "F7"
        // is written as 7 whatever slot it sits in.
        const std::uint16_t nIndex = NameIndex(node.szText);
        p[2] = static_cast<std::uint8_t>(nIndex);
        p[3] = static_cast<std::uint8_t>(nIndex >> 8);
    }
    nUsed += 4;
    for (unsigned i = 0; i < nChildren; ++i)
    {
        if (!WriteNode(*node.pChild[i], pOut, nRoom, nUsed))
            return false;
        if (node.pChild[i]->nKind == PW_NODE_VALUE)
        {
            if (nRoom - nUsed < 32)
                return false;
            std::memcpy(pOut + nUsed, node.pChild[i]->value.data(), 32);
            nUsed += 32;
        }
    }
    return true;
}

bool PwCalc::Seri(std::uint8_t* pOut, std::size_t& nLength, PswdInfo& info)
{
    const std::size_t nRoom = nLength;
    // Set to 0 first so that a failure reports no bytes, although pOut may already hold part of
    // the program. Text without statements succeeds with length 0.
    nLength = 0;
    ResetWord();
    ResetVar();
    ClearNodes();
    if (!AnalyString(info) || pOut == nullptr)
        return false;
    std::size_t nUsed = 0;
    for (std::int64_t i = 0; i < m_nStatements; ++i)
        if (!WriteNode(m_nodes[static_cast<std::size_t>(i)], pOut, nRoom, nUsed))
            return false;
    nLength = nUsed;
    return true;
}
