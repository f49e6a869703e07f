/*
 * Parses the text of a storyboard expression into a tree and evaluates that tree to a number or a
 * string. Parsing cuts the text into tokens, builds the tree with an operator stack and an operand
 * stack, then replaces constant sub-trees by single constants. Evaluation walks the tree
 * recursively, either as a variant, which can carry a string, or directly as a double. The wiggle
 * and random nodes hold generator state that evaluation changes, so evaluating a tree is not a
 * read-only operation.
 */
#include "engine/storyboard/nv_storyboard_expression.h"

#include "engine/foundation/nv_log.h"

#include <cmath>
#include <cstdint>

namespace {

using ExprNode = CNvStoryboardExpression::ExprNode;

enum ETokenKind
{
    TokNumber,
    TokIdentifier,
    TokPunct,
};

// A half-open byte range into the parsed text. It holds no characters itself, so Build must
// receive the same text that Tokenize read.
struct SToken
{
    ETokenKind kind;
    int32_t start;
    int32_t end;
};

// The values index kFunctionArity and match the order of the name list in NameTables. A new
// function needs an entry at the same position in all three, ahead of FnCount.
enum EFunctionId : int32_t
{
    FnSin = 0,
    FnCos,
    FnTan,
    FnDegreesToRadians,
    FnRadiansToDegrees,
    FnExp,
    FnLog,
    FnPow,
    FnSqrt,
    FnFloor,
    FnCeil,
    FnRound,
    FnTrunc,
    FnMod,
    FnMin,
    FnMax,
    FnWiggle,
    FnRandom,
    FnCount
};

// The -1 of random matches no child count; EvaluateNumber accepts one or two arguments for it in a
// separate test. Arity is not checked while parsing: sin(1,2) parses, then folds to 0 with a
// warning.
const int32_t kFunctionArity[FnCount] = {1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, -1};

// Build searches these in the order constants, builtins, functions. A named variable that shares a
// name with one of their entries is therefore unreachable from an expression.
struct SNameTables
{
    CNvHash<CNvByteArray, double> constants;
    CNvHash<CNvByteArray, int32_t> builtins;
    CNvHash<CNvByteArray, int32_t> functions;
};

// Filled once; function-local statics initialise safely when several threads parse at once.
const SNameTables& NameTables()
{
    static const SNameTables tables = [] {
        SNameTables t;
        t.constants.insert("C_PI", 3.141592653589793);
        t.constants.insert("C_E", 2.718281828459045);
        t.builtins.insert("TIME", NV_STORYBOARD_VAR_TIME);
        t.builtins.insert("TIMELINE_AR", NV_STORYBOARD_VAR_TIMELINE_AR);
        const char* names[FnCount] = {"sin",
                                      "cos",
                                      "tan",
                                      "degreesToRadians",
                                      "radiansToDegrees",
                                      "exp",
                                      "log",
                                      "pow",
                                      "sqrt",
                                      "floor",
                                      "ceil",
                                      "round",
                                      "trunc",
                                      "mod",
                                      "min",
                                      "max",
                                      "wiggle",
                                      "random"};
        // The position in the list becomes the function id, which is why the order has to follow
        // EFunctionId.
        for (int32_t i = 0; i < FnCount; ++i)
            t.functions.insert(names[i], i);
        return t;
    }();
    return tables;
}

// These character tests compare ASCII values directly, so they do not depend on the locale, and
// bytes of non-ASCII text match none of them and end as invalid characters.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits the text without checking any grammar. Blank text succeeds with no tokens and is refused
// later by Build; on failure the tokens found so far stay in the vector, and Parse drops them.
bool Tokenize(const CNvByteArray& text, std::vector<SToken>* tokens)
{
    const int32_t n = text.size();
    const char* s = text.constData();
    int32_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        if (IsLetter(c) || c == '_') {
            const int32_t start = i;
            bool onlyUnderscores = true;
            while (i < n && (IsLetter(s[i]) || IsDigit(s[i]) || s[i] == '_')) {
                if (s[i] != '_')
                    onlyUnderscores = false;
                ++i;
            }
            if (onlyUnderscores) {
                NvWarning() << "Expression: Identifier with only underscore is illegal!";
                return false;
            }
            tokens->push_back({TokIdentifier, start, i});
            continue;
        }
        // A number has neither a sign nor an exponent. Build handles signs, and 1e3 splits into
        // the number 1 and the identifier e3, two operands with no operator between them, which
        // Build refuses.
        if (IsDigit(c) || c == '.') {
            const int32_t start = i;
            bool point = false;
            while (i < n && (IsDigit(s[i]) || s[i] == '.')) {
                if (s[i] == '.') {
                    if (point) {
                        NvWarning() << "Expression: Found more than one decimal point in a number!";
                        return false;
                    }
                    point = true;
                }
                ++i;
            }
            tokens->push_back({TokNumber, start, i});
            continue;
        }
        switch (c) {
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '/':
            tokens->push_back({TokPunct, i, i + 1});
            ++i;
            continue;
        default:
            NvWarningF("Expression: Invalid character %c", c);
            return false;
        }
    }
    return true;
}

// Kinds of entry on the operator stack. SopOpen is no operation but a marker for an open
// parenthesis, at which reductions stop.
enum EStackOp : int32_t
{
    SopNegate,
    SopAdd,
    SopSubtract,
    SopMultiply,
    SopDivide,
    SopOpen,
    SopFunction,
};

// functionId is -1 for everything but functions. argumentCount starts at 0 and is raised by
// CountArgument while the function's parentheses are open.
struct SOperatorEntry
{
    int32_t op;
    int32_t functionId;
    int32_t argumentCount;
};

// depth is the parenthesis level the value belongs to. CountArgument uses it to tell an argument
// of the current call from a value that was already waiting further out.
struct SOperandEntry
{
    std::unique_ptr<ExprNode> node;
    int32_t depth;
};

// A higher value binds tighter: negation is above multiplication, so -a*b is (-a)*b. Open
// parentheses and functions answer -1, below every operator, which ends the reduction loop in
// Build.
int32_t Precedence(int32_t op)
{
    switch (op) {
    case SopAdd:
    case SopSubtract:
        return 100;
    case SopMultiply:
    case SopDivide:
        return 200;
    case SopNegate:
        return 300;
    default:
        return -1;
    }
}

void LogTooDeep()
{
    NvWarning() << "Expression: Expression is nested too deeply!";
}

// Operator-precedence parser that turns tokens into nodes. Each node receives the tree's address
// as its owner, so the tree must outlive the nodes; wiggle and random read its flags during
// evaluation.
class CTreeBuilder
{
public:
    explicit CTreeBuilder(CNvStoryboardExpression::ExprTree* tree) : m_tree(tree) {}

    bool Build(const CNvByteArray& text, const std::vector<SToken>& tokens);
    std::unique_ptr<ExprNode> TakeRoot() { return std::move(m_root); }
    bool TooDeep() const { return m_tooDeep; }

private:
    bool Reduce();
    bool ReduceUntilOpen();
    void CountArgument();
    bool PushOperand(std::unique_ptr<ExprNode> node);

    CNvStoryboardExpression::ExprTree* m_tree;
    std::vector<SOperatorEntry> m_operators;
    std::vector<SOperandEntry> m_operands;
    int32_t m_depth = 0;
    bool m_tooDeep = false;
    std::unique_ptr<ExprNode> m_root;
};

bool CTreeBuilder::PushOperand(std::unique_ptr<ExprNode> node)
{
    m_operands.push_back({std::move(node), m_depth});
    return true;
}

// Pops the top operator, takes its operands off the operand stack and pushes the resulting node.
// For 1+2*3 the stacks end as (+ *) and (1 2 3): the first call builds 2*3, the second 1+(2*3).
// Fails on an empty stack, an open parenthesis, missing operands or too high a tree.
bool CTreeBuilder::Reduce()
{
    if (m_operators.empty())
        return false;
    const SOperatorEntry entry = m_operators.back();
    if (entry.op == SopOpen)
        return false;
    m_operators.pop_back();
    std::unique_ptr<ExprNode> node;
    size_t needed = 0;
    switch (entry.op) {
    case SopNegate:
        node.reset(
            new CNvStoryboardExpression::ExprOpNode(m_tree, CNvStoryboardExpression::ExprOpNode::Negate));
        needed = 1;
        break;
    case SopAdd:
    case SopSubtract:
    case SopMultiply:
    case SopDivide: {
        const int32_t op = entry.op == SopAdd        ? CNvStoryboardExpression::ExprOpNode::Add
                           : entry.op == SopSubtract ? CNvStoryboardExpression::ExprOpNode::Subtract
                           : entry.op == SopMultiply ? CNvStoryboardExpression::ExprOpNode::Multiply
                                                     : CNvStoryboardExpression::ExprOpNode::Divide;
        node.reset(new CNvStoryboardExpression::ExprOpNode(m_tree, op));
        needed = 2;
        break;
    }
    case SopFunction:
        node.reset(new CNvStoryboardExpression::ExprFuncNode(m_tree, entry.functionId));
        needed = size_t(entry.argumentCount);
        break;
    default:
        return false;
    }
    // Catches an operator without enough values, such as the trailing plus of "1+".
    if (m_operands.size() < needed)
        return false;
    int32_t height = 0;
    // The operands are the topmost entries, moved from the lowest upwards so that the children
    // keep their order in the text; subtraction, division and pow depend on it.
    const size_t first = m_operands.size() - needed;
    for (size_t i = first; i < m_operands.size(); ++i) {
        height = std::max(height, m_operands[i].node->Height());
        node->Children().push_back(std::move(m_operands[i].node));
    }
    m_operands.resize(first);
    // The tree's height bounds every later recursion (fold, evaluate, destroy).
    if (height + 1 > CNvStoryboardExpression::kMaxNesting) {
        m_tooDeep = true;
        return false;
    }
    node->SetHeight(height + 1);
    // Recorded once here so that evaluation can take the plain number path as soon as one side
    // cannot be a string.
    if (entry.op == SopAdd)
        node->SetMayBeString(node->Children()[0]->MayBeString() && node->Children()[1]->MayBeString());
    return PushOperand(std::move(node));
}

// Finishes the operators written since the last open parenthesis and leaves that parenthesis on
// the stack for the caller. It fails when there is none, as for a stray ")" or a comma outside
// parentheses.
bool CTreeBuilder::ReduceUntilOpen()
{
    for (;;) {
        if (m_operators.empty())
            return false;
        if (m_operators.back().op == SopOpen)
            return true;
        if (!Reduce())
            return false;
    }
}

// Called at each comma and closing parenthesis, after the argument was reduced to one value. In
// max(1,2) the comma raises the count to 1 and the parenthesis to 2; empty parentheses add nothing
// because no operand has their depth.
void CTreeBuilder::CountArgument()
{
    // The operator stack's top is the open entry here.
    if (m_operators.size() < 2)
        return;
    SOperatorEntry& below = m_operators[m_operators.size() - 2];
    if (below.op == SopFunction && !m_operands.empty() && m_operands.back().depth == m_depth)
        ++below.argumentCount;
}

bool CTreeBuilder::Build(const CNvByteArray& text, const std::vector<SToken>& tokens)
{
    const SNameTables& names = NameTables();
    // Tells a sign from a binary operator. It is true at the start and after an operator, a
    // function name, an open parenthesis or a comma.
    bool previousIsOperator = true; // the first token counts as following an operator
    for (const SToken& token : tokens) {
        const CNvByteArray word = text.mid(token.start, token.end - token.start);
        if (token.kind == TokNumber) {
            PushOperand(std::make_unique<CNvStoryboardExpression::ExprConstNode>(m_tree, word.toDouble()));
            previousIsOperator = false;
            continue;
        }
        if (token.kind == TokIdentifier) {
            auto constant = names.constants.constFind(word);
            if (constant != names.constants.constEnd()) {
                PushOperand(
                    std::make_unique<CNvStoryboardExpression::ExprConstNode>(m_tree, constant.value()));
                previousIsOperator = false;
                continue;
            }
            auto builtin = names.builtins.constFind(word);
            if (builtin != names.builtins.constEnd()) {
                PushOperand(std::make_unique<CNvStoryboardExpression::ExprVarNode>(m_tree, builtin.value()));
                previousIsOperator = false;
                continue;
            }
            auto function = names.functions.constFind(word);
            if (function != names.functions.constEnd()) {
                // The function waits on the operator stack below its parenthesis, where
                // CountArgument finds it, and is applied when that parenthesis closes.
                m_operators.push_back({SopFunction, function.value(), 0});
                previousIsOperator = true;
                continue;
            }
            // An unknown name is no parse error. It becomes a named variable, which reads as 0
            // when the evaluation does not supply it.
            PushOperand(std::make_unique<CNvStoryboardExpression::ExprVarNode>(m_tree, word));
            previousIsOperator = false;
            continue;
        }
        const char c = word.at(0);
        // A sign in operand position: plus is dropped, minus is pushed without reducing anything
        // because its operand has not been read yet. In 2*-3 the negation therefore lands above
        // the multiplication and is applied first, giving -6.
        if ((c == '+' || c == '-') && previousIsOperator) {
            if (c == '-')
                m_operators.push_back({SopNegate, -1, 0});
            previousIsOperator = true;
            continue;
        }
        if (c == '+' || c == '-' || c == '*' || c == '/') {
            const int32_t op = c == '+'   ? SopAdd
                               : c == '-' ? SopSubtract
                               : c == '*' ? SopMultiply
                                          : SopDivide;
            const int32_t precedence = Precedence(op);
            // Reducing on equal precedence makes operators group from the left: at the second
            // minus of 8-3-2 the difference 8-3 is built first, so the result is 3 and not 7.
            while (!m_operators.empty() && Precedence(m_operators.back().op) >= precedence) {
                if (!Reduce())
                    return false;
            }
            m_operators.push_back({op, -1, 0});
            previousIsOperator = true;
            continue;
        }
        if (c == '(') {
            // Limits parentheses while reading; Reduce limits the height of the tree, which can
            // also grow without parentheses, as in a long sum.
            if (m_depth >= CNvStoryboardExpression::kMaxNesting) {
                m_tooDeep = true;
                return false;
            }
            m_operators.push_back({SopOpen, -1, 0});
            ++m_depth;
            previousIsOperator = true;
            continue;
        }
        if (c == ')') {
            if (m_operators.empty() || !ReduceUntilOpen())
                return false;
            CountArgument();
            // Must be found out before the open entry is popped, since the function is looked for
            // directly beneath it.
            const bool closesFunction =
                m_operators.size() >= 2 && m_operators[m_operators.size() - 2].op == SopFunction;
            m_operators.pop_back();
            if (--m_depth < 0) {
                NvWarning() << "Expression: nest level goes below zero!";
                return false;
            }
            // A closed group's value belongs to the enclosing level, like any operand written there.
            if (!closesFunction && !m_operands.empty() && m_operands.back().depth == m_depth + 1)
                m_operands.back().depth = m_depth;
            // Applied at once, after the depth was lowered, so the result counts as an operand of
            // the enclosing level: in max(sin(0),1) it is an argument of max.
            if (!m_operators.empty() && m_operators.back().op == SopFunction) {
                if (!Reduce())
                    return false;
            }
            previousIsOperator = false;
            continue;
        }
        // ','
        if (m_operators.empty() || !ReduceUntilOpen())
            return false;
        CountArgument();
        // Makes the minus in max(1,-2) a sign.
        previousIsOperator = true;
    }
    // An open parenthesis that was never closed is still on the stack here, and Reduce fails on
    // it.
    while (!m_operators.empty()) {
        if (!Reduce())
            return false;
    }
    // A complete expression leaves exactly one value at level 0. Empty input, two values side by
    // side and a comma in plain parentheses, as in (1,2), are refused here.
    if (m_operands.size() != 1 || m_operands.back().depth != 0)
        return false;
    m_root = std::move(m_operands.back().node);
    m_operands.clear();
    return true;
}

// Folds the sub-tree in `slot`; true when it is constant (and has been replaced by one constant).
bool Fold(std::unique_ptr<ExprNode>& slot)
{
    ExprNode* node = slot.get();
    switch (node->Kind()) {
    case ExprNode::Constant:
        return true;
    case ExprNode::Variable:
        return false;
    case ExprNode::Function: {
        const int32_t id = static_cast<CNvStoryboardExpression::ExprFuncNode*>(node)->FunctionId();
        // These answer from generator state and may give a new value at each evaluation; folding
        // would freeze the first one.
        if (id == FnWiggle || id == FnRandom)
            return false;
        break;
    }
    default:
        break;
    }
    // Stops at the first child that is not constant and leaves its later siblings as they are:
    // (1+2)+x becomes 3+x, while x+(1+2) keeps its inner sum. The result is the same, only the
    // work per evaluation differs.
    for (std::unique_ptr<ExprNode>& child : node->Children()) {
        if (!Fold(child))
            return false;
    }
    CNvVariant value;
    const NvExpressionVariables none;
    node->Evaluate(&value, &none);
    // The old sub-tree is destroyed here, so node must not be used afterwards. The constant gets
    // no owner.
    slot.reset(new CNvStoryboardExpression::ExprConstNode(nullptr, value.ToDouble()));
    return true;
}

double ToNumber(const CNvVariant& v)
{
    return v.ToDouble();
}

// Relative comparison: the difference may be at most 1e-12 of the smaller magnitude. Two zeros are
// equal, zero and any other value are not, and a NaN equals nothing.
bool NearlyEqual(double x, double y)
{
    return std::min(std::fabs(x), std::fabs(y)) >= std::fabs(x - y) * 1e12;
}

// Gives a seed from 1 to 16 taken from the node's address, so the sequence can differ between
// runs. Zero is replaced because the generator would stay at it.
int32_t SeedFor(const void* node)
{
    const int32_t seed = int32_t((reinterpret_cast<uintptr_t>(node) / 4096) % 17);
    return seed == 0 ? 1 : seed;
}

} // namespace

// Advances the state and answers a value from 0 to 1, both included. The state stays within 1 to
// 2147483646, and one outside that range restarts at 1. State 1 becomes 16807 and answers
// 16806/2147483645, about 0.0000078.
float NextParkMillerRandom(int32_t* state)
{
    // The product needs 46 bits: computed in 64 so that it never wraps.
    int64_t s = *state;
    if (s <= 0 || s >= 2147483647)
        s = 1;
    s = (s * 16807) % 2147483647;
    *state = int32_t(s);
    return float(double(s - 1) / 2147483645.0);
}

// ---------------------------------------------------------------------------------------------
// Nodes

void CNvStoryboardExpression::ExprConstNode::Evaluate(CNvVariant* out, const NvExpressionVariables*)
{
    *out = CNvVariant(m_value);
}

// Fallback that goes through the variant. A node type whose Evaluate calls EvaluateNumber has to
// override this, or the two would call each other without end.
double CNvStoryboardExpression::ExprNode::EvaluateNumber(const NvExpressionVariables* variables)
{
    CNvVariant value;
    Evaluate(&value, variables);
    return value.ToDouble();
}

// Answers a string only for a named variable that holds one; everything else takes the number
// path.
void CNvStoryboardExpression::ExprVarNode::Evaluate(CNvVariant* out, const NvExpressionVariables* variables)
{
    if (!m_builtin && variables && variables->named) {
        auto it = variables->named->constFind(m_name);
        if (it != variables->named->constEnd() && it.value().Type() == NV_VARIANT_STRING) {
            *out = it.value();
            return;
        }
    }
    *out = CNvVariant(EvaluateNumber(variables));
}

// Builtins are looked up by id, other variables by name. A missing map or entry reads as 0, so an
// expression can be evaluated with incomplete variables.
double CNvStoryboardExpression::ExprVarNode::EvaluateNumber(const NvExpressionVariables* variables)
{
    if (m_builtin) {
        if (!variables || !variables->builtins)
            return 0;
        auto it = variables->builtins->constFind(m_id);
        return it == variables->builtins->constEnd() ? 0.0 : it.value().ToDouble();
    }
    if (!variables || !variables->named)
        return 0;
    auto it = variables->named->constFind(m_name);
    return it == variables->named->constEnd() ? 0.0 : it.value().ToDouble();
}

void CNvStoryboardExpression::ExprOpNode::Evaluate(CNvVariant* out, const NvExpressionVariables* variables)
{
    // Only a sum of two operands that may be strings can be a string (their concatenation).
    if (m_op == Add && m_children.size() == 2 && m_children[0]->MayBeString() &&
        m_children[1]->MayBeString()) {
        CNvVariant a;
        CNvVariant b;
        m_children[0]->Evaluate(&a, variables);
        m_children[1]->Evaluate(&b, variables);
        // Two strings are joined; if only one side turns out to be a string, both are converted
        // and added as numbers.
        if (a.Type() == NV_VARIANT_STRING && b.Type() == NV_VARIANT_STRING)
            *out = CNvVariant(a.ToString() + b.ToString());
        else
            *out = CNvVariant(ToNumber(a) + ToNumber(b));
        return;
    }
    *out = CNvVariant(EvaluateNumber(variables));
}

double CNvStoryboardExpression::ExprOpNode::EvaluateNumber(const NvExpressionVariables* variables)
{
    const size_t needed = m_op == Negate ? 1 : 2;
    if (m_children.size() != needed) {
        NvWarning() << "Expression: Invalid subnode count for operator!";
        return 0;
    }
    // This condition has to stay the same as the one in Evaluate: the base version calls Evaluate,
    // which would call back here if it did not take its string branch.
    if (m_op == Add && m_children[0]->MayBeString() && m_children[1]->MayBeString())
        return ExprNode::EvaluateNumber(variables);
    const double a = m_children[0]->EvaluateNumber(variables);
    if (m_op == Negate)
        return -a;
    const double b = m_children[1]->EvaluateNumber(variables);
    switch (m_op) {
    case Add:
        return a + b;
    case Subtract:
        return a - b;
    case Multiply:
        return a * b;
    default:
        // A divisor within 1e-12 of zero gives 0 instead of an infinity, so 5/0 is 0.
        return std::fabs(b) <= 1e-12 ? 0.0 : a / b;
    }
}

// Each wiggle or random call in the text gets a context of its own, so two calls in one expression
// advance separately.
CNvStoryboardExpression::ExprFuncNode::ExprFuncNode(ExprTree* owner, int32_t functionId)
    : ExprNode(owner, Function), m_functionId(functionId)
{
    if (functionId == FnWiggle) {
        auto context = std::make_unique<WiggleContext>();
        context->state = SeedFor(this);
        m_context = std::move(context);
    } else if (functionId == FnRandom) {
        auto context = std::make_unique<RandomContext>();
        context->state = SeedFor(this);
        m_context = std::move(context);
    }
}

void CNvStoryboardExpression::ExprFuncNode::Evaluate(CNvVariant* out, const NvExpressionVariables* variables)
{
    const double value = EvaluateNumber(variables);
    // wiggle and random answer single-precision values.
    if (m_functionId == FnWiggle || m_functionId == FnRandom)
        *out = CNvVariant(float(value));
    else
        *out = CNvVariant(value);
}

double CNvStoryboardExpression::ExprFuncNode::EvaluateNumber(const NvExpressionVariables* variables)
{
    const size_t count = m_children.size();
    const bool countOk = m_functionId == FnRandom ? (count == 1 || count == 2)
                                                  : int32_t(count) == kFunctionArity[m_functionId];
    // Checked on each evaluation. wiggle also needs the builtin variables, because it reads the
    // time from them.
    if (!countOk || (m_functionId == FnWiggle && (!variables || !variables->builtins))) {
        NvWarning() << "Expression: Invalid function or parameter count!";
        return 0;
    }
    if (m_functionId == FnWiggle)
        return EvaluateWiggle(variables);
    if (m_functionId == FnRandom)
        return EvaluateRandom(variables);
    const double x = m_children[0]->EvaluateNumber(variables);
    const double y = count == 2 ? m_children[1]->EvaluateNumber(variables) : 0.0;
    switch (m_functionId) {
    case FnSin:
        return std::sin(x);
    case FnCos:
        return std::cos(x);
    case FnTan:
        return std::tan(x);
    case FnDegreesToRadians:
        return x * 0.017453292519943295;
    case FnRadiansToDegrees:
        return x * 57.29577951308232;
    case FnExp:
        return std::exp(x);
    case FnLog:
        return std::log(x);
    case FnPow:
        // Exponents of exactly 2 and 3 are multiplied out instead of calling pow.
        return y == 2.0 ? x * x : y == 3.0 ? x * x * x : std::pow(x, y);
    case FnSqrt:
        return std::sqrt(x);
    case FnFloor:
        return std::floor(x);
    case FnCeil:
        return std::ceil(x);
    case FnRound:
        return std::round(x);
    case FnTrunc:
        return std::trunc(x);
    case FnMod:
        // The result takes the sign of x: mod(-7,3) is -7 + 6 = -1. A y of 0 gives NaN.
        return x - y * std::trunc(x / y);
    case FnMin:
        // With a NaN on either side the comparison is false and the first argument is answered;
        // max does the same.
        return y < x ? y : x;
    case FnMax:
        return y > x ? y : x;
    default:
        return 0;
    }
}

// Moves in a straight line between two random values within -a and a, one line per period of
// 1000/f time units. With f = 2 and a time of 1250 the period is 500, the index 2 and the position
// 0.5, halfway between from and to.
float CNvStoryboardExpression::ExprFuncNode::EvaluateWiggle(const NvExpressionVariables* variables)
{
    double f = m_children[0]->EvaluateNumber(variables);
    double a = m_children[1]->EvaluateNumber(variables);
    // Non-finite or absurd arguments are held to the range in which the period stays meaningful.
    f = f > 0.001 ? std::min(f, 1e9) : 0.001;
    a = a > 0 ? std::min(a, 1e30) : 0.0;
    auto it = variables->builtins->constFind(NV_STORYBOARD_VAR_TIME);
    double t = it == variables->builtins->constEnd() ? 0.0 : it.value().ToDouble();
    t = t > 0 ? std::min(t, 1e15) : 0.0;
    const double period = 1000.0 / f;
    // The period index stays well inside int64 whatever the time and frequency.
    const int64_t g = int64_t(std::min(t / period, 9.0e15));

    WiggleContext* c = static_cast<WiggleContext*>(m_context.get());
    // With the flag, one pair of random numbers is drawn and reused for good; without it a new
    // pair is drawn at each evaluation, even if the current period does not use it. A negative
    // number counts as not drawn, since the generator answers 0 or more.
    const bool keep = (m_owner ? m_owner->flags : 0) & kKeepRandomValues;
    if (!keep || c->r1 < 0 || c->r2 < 0) {
        c->r1 = NextParkMillerRandom(&c->state);
        c->r2 = NextParkMillerRandom(&c->state);
    }
    // A changed frequency or amplitude makes the stored ends meaningless, so the line starts
    // afresh in the current period.
    if (!NearlyEqual(f, c->frequency) || !NearlyEqual(a, c->amplitude)) {
        c->frequency = f;
        c->amplitude = a;
        // Maps 0..1 to -a..a: with r1 = 0.75 and a = 10 the line starts at 5.
        c->from = (2.0 * c->r1 - 1.0) * a;
        c->to = (2.0 * c->r2 - 1.0) * a;
        c->periodIndex = g;
    } else if (g == c->periodIndex + 1) {
        // The next period begins where the last one ended, which keeps the movement continuous
        // while time advances period by period.
        c->from = c->to;
        c->to = (2.0 * c->r1 - 1.0) * a;
        c->periodIndex = g;
    } else if (g != c->periodIndex) {
        // Time went back or skipped a period, so there is no end to continue from and both are set
        // anew. Within the same period neither end changes.
        c->from = (2.0 * c->r1 - 1.0) * a;
        c->to = (2.0 * c->r2 - 1.0) * a;
        c->periodIndex = g;
    }
    const double s = (t - double(g) * period) / period;
    return float(s * (c->to - c->from) + c->from);
}

// One argument is the maximum with a minimum of 0, two are minimum and maximum: random(10,20) with
// a drawn 0.25 gives 12.5. The bounds are evaluated on each call even when the drawn value is
// kept.
float CNvStoryboardExpression::ExprFuncNode::EvaluateRandom(const NvExpressionVariables* variables)
{
    double minimum = 0;
    double maximum = m_children[0]->EvaluateNumber(variables);
    if (m_children.size() == 2) {
        minimum = maximum;
        maximum = m_children[1]->EvaluateNumber(variables);
    }
    RandomContext* c = static_cast<RandomContext*>(m_context.get());
    const bool keep = (m_owner ? m_owner->flags : 0) & kKeepRandomValues;
    if (!keep || c->value < 0)
        c->value = NextParkMillerRandom(&c->state);
    return float((maximum - minimum) * c->value + minimum);
}

// ---------------------------------------------------------------------------------------------
// Expression

CNvStoryboardExpression* CNvStoryboardExpression::Parse(const CNvByteArray& text, int32_t flags)
{
    // Failures answer null; on success the caller owns the returned expression.
    if (text.isEmpty())
        return nullptr;
    if (text.size() > kMaxTextBytes) {
        NvWarning() << "Expression: Expression text is too long!";
        return nullptr;
    }
    std::vector<SToken> tokens;
    if (!Tokenize(text, &tokens))
        return nullptr;
    // Created before the builder because the nodes store its address. The later move hands over
    // only the pointer, so that address stays valid.
    auto tree = std::make_unique<ExprTree>();
    tree->flags = flags;
    CTreeBuilder builder(tree.get());
    if (!builder.Build(text, tokens)) {
        if (builder.TooDeep())
            LogTooDeep();
        return nullptr;
    }
    tree->root = builder.TakeRoot();
    if (!tree->root)
        return nullptr;
    // Works in place, so the result is not needed: the root is either one constant now or still a
    // tree.
    Fold(tree->root);
    CNvStoryboardExpression* expression = new CNvStoryboardExpression;
    expression->m_text = text;
    expression->m_flags = flags;
    expression->m_tree = std::move(tree);
    return expression;
}

CNvStoryboardExpression::~CNvStoryboardExpression() = default;

// Can answer a string, for a string variable or a sum of strings; without a tree it answers 0.
CNvVariant CNvStoryboardExpression::Evaluate(const NvExpressionVariables* variables)
{
    if (!m_tree || !m_tree->root)
        return CNvVariant(0.0);
    CNvVariant out;
    m_tree->root->Evaluate(&out, variables);
    return out;
}

double CNvStoryboardExpression::EvaluateNumber(const NvExpressionVariables* variables)
{
    if (!m_tree || !m_tree->root)
        return 0;
    return m_tree->root->EvaluateNumber(variables);
}

// Stores the value under the id by which variable nodes, and wiggle for the time, look it up. A
// null map is ignored.
void CNvStoryboardExpression::SetBuiltinVariable(NvStoryboardBuiltinVariables* builtins, int32_t id,
                                                 double value)
{
    if (builtins)
        builtins->insert(id, CNvVariant(value));
}

// True only if folding reduced the whole expression to one constant. No algebra is applied: x*0
// still counts as variable.
bool CNvStoryboardExpression::IsConstant() const
{
    return m_tree && m_tree->root && m_tree->root->Kind() == ExprNode::Constant;
}
