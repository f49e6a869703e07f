#pragma once
// CNvStoryboardExpression: the small formula language of storyboard values written after "expr:".
// Numbers, + - * / with unary minus, parentheses, the constants C_PI and C_E, the built-in
// variables TIME and TIMELINE_AR, named variables of the effect instance, string concatenation and
// eighteen functions (wiggle and random among them). A text is parsed once into a tree, constant
// sub-trees are folded, and the tree is evaluated into a CNvVariant as often as needed.
//
// Package files are outside input: text longer than kMaxTextBytes or a tree nested deeper than
// kMaxNesting levels is refused at parse time, so folding, evaluation and destruction never recurse
// deeper than that. Evaluation changes the random state of wiggle and random nodes: one expression
// is evaluated by one thread at a time.

#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"

#include <memory>
#include <vector>

// Built-in variable id → value, and instance variable name → value.
using NvStoryboardBuiltinVariables = CNvMap<int32_t, CNvVariant>;
using NvStoryboardNamedVariables = CNvHash<CNvByteArray, CNvVariant>;

enum ENvStoryboardBuiltinVariable : int32_t
{
    NV_STORYBOARD_VAR_TIME = 0,        // the time of evaluation in milliseconds
    NV_STORYBOARD_VAR_TIMELINE_AR = 1, // the timeline's aspect ratio
};

// What an expression evaluates against; either map may be absent.
struct NvExpressionVariables
{
    const NvStoryboardBuiltinVariables* builtins = nullptr;
    const NvStoryboardNamedVariables* named = nullptr;
};

// Park and Miller's minimal standard generator; the state stays in 1..2^31-2. Returns a float in [0, 1].
float NextParkMillerRandom(int32_t* state);

class CNvStoryboardExpression
{
public:
    static constexpr int32_t kKeepRandomValues = 1; // random() and wiggle() keep their first draws
    static constexpr int32_t kMaxTextBytes = 64 * 1024;
    static constexpr int32_t kMaxNesting = 256;

    struct ExprTree;

    class ExprNode
    {
    public:
        enum Kind : int32_t
        {
            Constant = 0,
            Variable = 1,
            Operator = 2,
            Function = 3,
        };
        ExprNode(ExprTree* owner, int32_t kind) : m_owner(owner), m_kind(kind) {}
        virtual ~ExprNode() = default;
        virtual void Evaluate(CNvVariant* out, const NvExpressionVariables* variables) = 0;
        // The value as a number (what Evaluate's result converts to); numeric sub-trees answer it
        // without passing variants around.
        virtual double EvaluateNumber(const NvExpressionVariables* variables);
        // True when the node may yield a string: a named variable, or a sum of two such nodes.
        bool MayBeString() const { return m_mayBeString; }
        void SetMayBeString(bool mayBeString) { m_mayBeString = mayBeString; }

        int32_t Kind() const { return m_kind; }
        std::vector<std::unique_ptr<ExprNode>>& Children() { return m_children; }
        // Levels of the sub-tree below and including this node.
        int32_t Height() const { return m_height; }
        void SetHeight(int32_t height) { m_height = height; }

    protected:
        ExprTree* m_owner;
        int32_t m_kind;
        int32_t m_height = 1;
        bool m_mayBeString = false;
        std::vector<std::unique_ptr<ExprNode>> m_children;
    };

    class ExprConstNode : public ExprNode
    {
    public:
        ExprConstNode(ExprTree* owner, double value) : ExprNode(owner, Constant), m_value(value) {}
        void Evaluate(CNvVariant* out, const NvExpressionVariables* variables) override;
        double EvaluateNumber(const NvExpressionVariables*) override { return m_value; }
        double Value() const { return m_value; }

    private:
        double m_value;
    };

    class ExprVarNode : public ExprNode
    {
    public:
        ExprVarNode(ExprTree* owner, int32_t builtinId)
            : ExprNode(owner, Variable), m_builtin(true), m_id(builtinId)
        {
        }
        ExprVarNode(ExprTree* owner, const CNvByteArray& name)
            : ExprNode(owner, Variable), m_builtin(false), m_name(name), m_id(-1)
        {
            m_mayBeString = true;
        }
        void Evaluate(CNvVariant* out, const NvExpressionVariables* variables) override;
        double EvaluateNumber(const NvExpressionVariables* variables) override;

    private:
        bool m_builtin;
        CNvByteArray m_name;
        int32_t m_id;
    };

    class ExprOpNode : public ExprNode
    {
    public:
        enum Op : int32_t
        {
            Negate = 0,
            Add = 1,
            Subtract = 2,
            Multiply = 3,
            Divide = 4,
        };
        ExprOpNode(ExprTree* owner, int32_t op) : ExprNode(owner, Operator), m_op(op) {}
        void Evaluate(CNvVariant* out, const NvExpressionVariables* variables) override;
        double EvaluateNumber(const NvExpressionVariables* variables) override;
        int32_t Op() const { return m_op; }

    private:
        int32_t m_op;
    };

    class ExprFuncNodeContext
    {
    public:
        virtual ~ExprFuncNodeContext() = default;
    };

    class WiggleContext : public ExprFuncNodeContext
    {
    public:
        int32_t state = 1;
        double frequency = 0;
        double amplitude = 0;
        int64_t periodIndex = 0;
        double from = 0;
        double to = 0;
        float r1 = -1;
        float r2 = -1;
    };

    class RandomContext : public ExprFuncNodeContext
    {
    public:
        int32_t state = 1;
        float value = -1;
    };

    class ExprFuncNode : public ExprNode
    {
    public:
        ExprFuncNode(ExprTree* owner, int32_t functionId);
        void Evaluate(CNvVariant* out, const NvExpressionVariables* variables) override;
        double EvaluateNumber(const NvExpressionVariables* variables) override;
        int32_t FunctionId() const { return m_functionId; }

    private:
        float EvaluateWiggle(const NvExpressionVariables* variables);
        float EvaluateRandom(const NvExpressionVariables* variables);

        int32_t m_functionId;
        std::unique_ptr<ExprFuncNodeContext> m_context;
    };

    struct ExprTree
    {
        int32_t flags = 0;
        std::unique_ptr<ExprNode> root;
    };

    // A new expression, or null when the text is empty, too long, too deeply nested or does not parse
    // (each failure logged at warning level). The text is the Latin-1 form of the attribute.
    static CNvStoryboardExpression* Parse(const CNvByteArray& text, int32_t flags);

    ~CNvStoryboardExpression();
    CNvStoryboardExpression(const CNvStoryboardExpression&) = delete;
    CNvStoryboardExpression& operator=(const CNvStoryboardExpression&) = delete;

    // The root's value; a double 0 without a tree.
    CNvVariant Evaluate(const NvExpressionVariables* variables);
    // The root's value converted to a number, as Evaluate(...).ToDouble() would give it.
    double EvaluateNumber(const NvExpressionVariables* variables);

    static void SetBuiltinVariable(NvStoryboardBuiltinVariables* builtins, int32_t id, double value);

    const CNvByteArray& Text() const { return m_text; }
    int32_t Flags() const { return m_flags; }
    // True when the whole tree folded into one constant.
    bool IsConstant() const;

private:
    CNvStoryboardExpression() = default;

    CNvByteArray m_text;
    int32_t m_flags = 0;
    std::unique_ptr<ExprTree> m_tree;
};
