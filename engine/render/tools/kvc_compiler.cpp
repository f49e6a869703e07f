// Build-time shader compiler: turns one GLSL stage source of shaders/ into a compiled shader
// container (.kvc) holding the stage's reflection tables and the GLSL variants a GL context may
// need (150, ES 300 and, when the source allows it, ES 100 and 120).
//
//   vantrel_kvc_compiler <Name.vert|Name.frag> <Name.vert.kvc|Name.frag.kvc>
//
// Sources are written once, in a small modern dialect the tool understands:
//   layout(location = N) in|out TYPE NAME;                 stage inputs and outputs
//   layout(location = N) flat out|in TYPE NAME;            vertex outputs / fragment inputs taken
//                                                          from one vertex, not interpolated (the
//                                                          older variants have no "flat" and
//                                                          interpolate: give every vertex the same
//                                                          value, e.g. one read from a block)
//   layout(std140, binding = N) uniform Type { ... } inst;  uniform blocks (an instance name is required)
//   layout(binding = N) uniform sampler2D NAME;            combined image samplers
// Everything else at global scope (functions, constants, other directives) is copied into every
// variant; "#version" and "precision" statements are replaced per variant. The older variants use
// attribute/varying, gl_FragColor, texture2D and, for blocks, plain uniforms named inst_member.
//
// Only Qt Core and zlib: the tool runs before the engine libraries are built.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <cstdio>

namespace {

// MakeContainer writes these values as they are, and they equal the stage codes in zeb_shader.h; a
// change here has to be made there too.
enum EStage : uint16_t
{
    STAGE_VERTEX = 0,
    STAGE_FRAGMENT = 4,
};

// Carries the message of the first failure. Functions that take one fill the text before they
// return false or -1, and main prints it together with the input path.
struct SError
{
    QString text;
};

// std140 facts of a type the tool accepts.
struct STypeInfo
{
    const char* name;
    uint16_t code;
    // Size and alignment differ for three-component types: a vec3 takes 12 bytes but aligns to 16,
    // so a float after it fits at offset 12.
    int32_t size;  // bytes of one value
    int32_t align; // std140 base alignment
    // Nonzero marks a matrix; Parse relies on that to refuse matrices as stage inputs and outputs.
    uint16_t matrixStride;
    bool integer; // int/uint types: no ES 100 or GLSL 120 variant for unsigned ones
    bool isUnsigned;
};

// The codes repeat EZebShaderTypeCode of zeb_shader_desc.h and go into the container unchanged.
// Matrix sizes count each column as 16 bytes, so a mat3 is 3 * 16 = 48.
const STypeInfo kTypes[] = {
    {"float", 1, 4, 4, 0, false, false},    {"vec2", 2, 8, 8, 0, false, false},
    {"vec3", 3, 12, 16, 0, false, false},   {"vec4", 4, 16, 16, 0, false, false},
    {"mat2", 5, 32, 16, 16, false, false},  {"mat3", 8, 48, 16, 16, false, false},
    {"mat4", 11, 64, 16, 16, false, false}, {"int", 14, 4, 4, 0, true, false},
    {"ivec2", 15, 8, 8, 0, true, false},    {"ivec3", 16, 12, 16, 0, true, false},
    {"ivec4", 17, 16, 16, 0, true, false},  {"uint", 18, 4, 4, 0, true, true},
    {"uvec2", 19, 8, 8, 0, true, true},     {"uvec3", 20, 12, 16, 0, true, true},
    {"uvec4", 21, 16, 16, 0, true, true},   {"bool", 22, 4, 4, 0, false, false},
    {"bvec2", 23, 8, 8, 0, false, false},   {"bvec3", 24, 12, 16, 0, false, false},
    {"bvec4", 25, 16, 16, 0, false, false},
};
// Kept out of kTypes, so FindType does not know sampler2D and a sampler is refused as a block
// member or as a stage input or output.
constexpr uint16_t kSampler2DCode = 40;
// ParseLayout refuses this number, so a location or binding taken from a source cannot be mistaken
// for "none".
constexpr uint16_t kNoSlot = 0xFFFF;

// Null for a type the tool does not accept, struct names included. The result points into the
// static table, so members can keep it.
const STypeInfo* FindType(const QString& name)
{
    for (const STypeInfo& type : kTypes) {
        if (name == QLatin1String(type.name))
            return &type;
    }
    return nullptr;
}

// Serves stage inputs, outputs and samplers: the first two set location, samplers set binding, and
// the other slot keeps kNoSlot. Parse refuses interface arrays and its sampler pattern has no
// array part, so arraySize is 0 in every entry it stores.
struct SVariable
{
    QString type;
    QString name;
    int32_t arraySize = 0; // 0: not an array
    uint16_t typeCode = 0;
    uint16_t location = kNoSlot;
    uint16_t binding = kNoSlot;
    bool flat = false; // stage interface only: one value per primitive, never interpolated
};

struct SMember
{
    QString type;
    QString name;
    int32_t arraySize = 0;
    // Not null once the member is in a block, because ParseBlock refuses unknown types first;
    // LayOutBlock and MakeContainer use it without a test.
    const STypeInfo* info = nullptr;
    // Offset, size and stride are filled in by LayOutBlock, after the whole member list has been
    // parsed.
    int32_t offset = 0;
    int32_t size = 0;
    uint16_t arrayStride = 0;
};

struct SBlock
{
    QString typeName;
    QString instanceName;
    // Stays 0 when the layout names no binding; unlike samplers, blocks are not required to give
    // one.
    uint16_t binding = 0;
    int32_t size = 0;
    QVector<SMember> members;
};

// One item of the source at global scope, in source order.
struct SItem
{
    enum EKind
    {
        TEXT,
        INPUT,
        OUTPUT,
        BLOCK,
        SAMPLER
    } kind = TEXT;
    QString text;   // TEXT
    int index = -1; // into the matching table
};

// The items keep the source order and point into the tables by index, so table entries must not be
// moved or removed after parsing.
struct SShader
{
    // Has to be set before Parse runs, which checks "flat" against it.
    EStage stage = STAGE_VERTEX;
    QVector<SItem> items;
    QVector<SVariable> inputs;
    QVector<SVariable> outputs;
    QVector<SBlock> blocks;
    QVector<SVariable> samplers;
};

// Comments become blanks (newlines kept) so that statements can be cut at ';' and braces.
QString StripComments(const QString& source)
{
    QString out;
    out.reserve(source.size());
    for (int i = 0; i < source.size(); ++i) {
        if (source[i] == QLatin1Char('/') && i + 1 < source.size() && source[i + 1] == QLatin1Char('/')) {
            // Stops on the newline, which the outer loop then steps over; it is added here by
            // hand. A comment that ends the source adds nothing.
            while (i < source.size() && source[i] != QLatin1Char('\n'))
                ++i;
            if (i < source.size())
                out += QLatin1Char('\n');
        } else if (source[i] == QLatin1Char('/') && i + 1 < source.size() &&
                   source[i + 1] == QLatin1Char('*')) {
            i += 2;
            while (i + 1 < source.size() &&
                   !(source[i] == QLatin1Char('*') && source[i + 1] == QLatin1Char('/'))) {
                if (source[i] == QLatin1Char('\n'))
                    out += QLatin1Char('\n');
                ++i;
            }
            ++i;
            out += QLatin1Char(' ');
        } else {
            out += source[i];
        }
    }
    return out;
}

// Cuts the source into global-scope statements: directives (one line), declarations (up to their
// ';', braces included for blocks and structs) and function definitions (up to their closing brace).
bool SplitStatements(const QString& source, QStringList& statements, SError& error)
{
    // Expects text without comments, as a ';' or brace inside a comment would be counted like any
    // other.
    int i = 0;
    const int n = source.size();
    while (i < n) {
        while (i < n && source[i].isSpace())
            ++i;
        if (i >= n)
            break;
        const int start = i;
        // Directives have no ';' and end with their line, so they are cut off before any braces
        // are counted.
        if (source[i] == QLatin1Char('#')) {
            while (i < n && source[i] != QLatin1Char('\n'))
                ++i;
            statements.append(source.mid(start, i - start).trimmed());
            continue;
        }
        int depth = 0;
        bool done = false;
        while (i < n && !done) {
            const QChar c = source[i++];
            if (c == QLatin1Char('{')) {
                ++depth;
            } else if (c == QLatin1Char('}')) {
                // A depth below 0 means a brace closes that was never opened.
                if (--depth < 0) {
                    error.text = QStringLiteral("unbalanced '}'");
                    return false;
                }
                if (depth == 0) {
                    // Blocks and structs go on to their ';'; anything else with a body is a function.
                    static const QRegularExpression declaration(
                        QStringLiteral("^(layout|uniform|struct|buffer|in|out)\\b"));
                    // Tested on the text so far: "void main() { ... }" ends at its brace, while
                    // "layout(...) uniform Params { ... } inst;" goes on to the ';' after the
                    // instance name.
                    if (!declaration.match(source.mid(start, i - start)).hasMatch())
                        done = true;
                }
            } else if (c == QLatin1Char(';') && depth == 0) {
                // A ';' inside braces belongs to a function body or a member list and does not end
                // the statement.
                done = true;
            }
        }
        // The source ran out before the statement did; its first 60 characters go into the
        // message.
        if (!done || depth != 0) {
            error.text = QStringLiteral("unterminated statement: ") + source.mid(start, 60).simplified();
            return false;
        }
        statements.append(source.mid(start, i - start).trimmed());
    }
    return true;
}

// "location = 1, binding = 2, std140" → the numbers asked for; false for a qualifier the tool does
// not know.
bool ParseLayout(const QString& layout, int* location, int* binding, SError& error)
{
    // A null pointer for location or binding means that qualifier is not allowed at this place. A
    // qualifier that is absent leaves its target untouched, so callers recognise it by the value
    // they put there.
    for (const QString& rawPart : layout.split(QLatin1Char(','))) {
        const QString part = rawPart.simplified();
        if (part == QLatin1String("std140"))
            continue;
        const QStringList keyValue = part.split(QLatin1Char('='));
        bool ok = false;
        // Without exactly one '=' ok stays false, and the qualifier is refused below.
        const int value = keyValue.size() == 2 ? keyValue[1].trimmed().toInt(&ok) : 0;
        const QString key = keyValue[0].trimmed();
        if (!ok || value < 0 || value >= kNoSlot) {
            error.text = QStringLiteral("unsupported layout qualifier '") + part + QLatin1Char('\'');
            return false;
        }
        // With a null target, "location" or "binding" falls through to the last branch and is
        // refused there. Of other keys, "set = 0" alone passes.
        if (key == QLatin1String("location") && location)
            *location = value;
        else if (key == QLatin1String("binding") && binding)
            *binding = value;
        else if (key != QLatin1String("set") || value != 0) {
            error.text = QStringLiteral("unsupported layout qualifier '") + part + QLatin1Char('\'');
            return false;
        }
    }
    return true;
}

// Gives 0 for no array and -1 for an error with the message set. "[0]" and numbers beyond the int
// range are errors.
int32_t ParseArraySize(const QString& text, SError& error)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int32_t size = text.toInt(&ok);
    if (!ok || size <= 0) {
        error.text = QStringLiteral("bad array size '") + text + QLatin1Char('\'');
        return -1;
    }
    return size;
}

// Lays the members out by the std140 rules and gives the block's size (the end of its last member).
void LayOutBlock(SBlock& block)
{
    // Example: float a, vec3 b, float c, float d[2]. a is at 0; b aligns from 4 up to 16 and ends
    // at 28; c fits at 28 and ends at 32; d starts at 32 with a stride of 16 and ends at 64, the
    // block's size.
    int32_t offset = 0;
    for (SMember& member : block.members) {
        int32_t align = member.info->align;
        int32_t size = member.info->size;
        if (member.arraySize > 0) {
            // Array elements start on 16-byte boundaries whatever their type, so a float array has
            // a stride of 16 and a mat3 array one of 48.
            align = 16;
            const int32_t stride = (member.info->size + 15) / 16 * 16;
            member.arrayStride = uint16_t(stride);
            size = stride * member.arraySize;
        }
        // Rounds up to the next multiple of the alignment: offset 20 with alignment 16 gives 35 /
        // 16 * 16 = 32.
        offset = (offset + align - 1) / align * align;
        member.offset = offset;
        member.size = size;
        offset += size;
    }
    // Nothing is added after the last member: a block with a single vec3 has size 12.
    block.size = offset;
}

// Takes a match of blockPattern, whose captures are the layout, the type name, the text between
// the braces and the instance name.
bool ParseBlock(const QRegularExpressionMatch& match, SBlock& block, SError& error)
{
    int binding = 0;
    // No target for a location is passed, so a block with "location = N" is refused.
    if (!ParseLayout(match.captured(1), nullptr, &binding, error))
        return false;
    block.binding = uint16_t(binding);
    block.typeName = match.captured(2);
    block.instanceName = match.captured(4);
    // The older variants build their uniform names from the instance name, so they could not be
    // written without it.
    if (block.instanceName.isEmpty()) {
        error.text =
            QStringLiteral("uniform block '") + block.typeName + QStringLiteral("' needs an instance name");
        return false;
    }
    // A precision qualifier is accepted but not captured, so it does not reach the variants. A
    // list such as "float a, b" does not match and is refused, as is an array size that is not a
    // plain number.
    static const QRegularExpression memberPattern(
        QStringLiteral("^(?:(?:lowp|mediump|highp)\\s+)?(\\w+)\\s+(\\w+)\\s*(?:\\[\\s*(\\d+)\\s*\\])?$"));
    for (const QString& rawMember : match.captured(3).split(QLatin1Char(';'))) {
        const QString text = rawMember.simplified();
        // The piece after the last ';' is empty, and so are those between doubled ones.
        if (text.isEmpty())
            continue;
        const QRegularExpressionMatch m = memberPattern.match(text);
        if (!m.hasMatch()) {
            error.text = QStringLiteral("unsupported block member '") + text + QLatin1Char('\'');
            return false;
        }
        SMember member;
        member.type = m.captured(1);
        member.name = m.captured(2);
        member.info = FindType(member.type);
        member.arraySize = ParseArraySize(m.captured(3), error);
        if (!member.info) {
            error.text = QStringLiteral("unsupported block member type '") + member.type + QLatin1Char('\'');
            return false;
        }
        // ParseArraySize has already set the message.
        if (member.arraySize < 0)
            return false;
        block.members.append(member);
    }
    if (block.members.isEmpty()) {
        error.text = QStringLiteral("uniform block '") + block.typeName + QStringLiteral("' has no members");
        return false;
    }
    // Must follow the loop: it needs the type information of every member.
    LayOutBlock(block);
    return true;
}

// Sorts each statement into the matching table, or keeps it as text. After a failure the shader is
// left partly filled and is not fit for use.
bool Parse(const QString& source, SShader& shader, SError& error)
{
    QStringList statements;
    if (!SplitStatements(StripComments(source), statements, error))
        return false;

    // Matched against the simplified statement. The captures are layout, "flat", direction, type,
    // name and array size; a precision qualifier is passed over.
    static const QRegularExpression varPattern(
        QStringLiteral("^layout\\s*\\(([^)]*)\\)\\s*(flat\\s+)?(in|out)\\s+"
                       "(?:(?:lowp|mediump|highp)\\s+)?(\\w+)\\s+(\\w+)\\s*(?:\\[\\s*(\\d+)\\s*\\])?\\s*;$"));
    static const QRegularExpression blockPattern(
        QStringLiteral("^layout\\s*\\(([^)]*)\\)\\s*uniform\\s+(\\w+)\\s*\\{(.*)\\}\\s*(\\w*)\\s*;$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression samplerPattern(QStringLiteral(
        "^layout\\s*\\(([^)]*)\\)\\s*uniform\\s+(?:(?:lowp|mediump|highp)\\s+)?(\\w+)\\s+(\\w+)\\s*;$"));
    // The net for what the patterns above did not accept. Without it, an interface declaration the
    // tool cannot put into the tables would be copied into every variant as plain text.
    static const QRegularExpression loosePattern(
        QStringLiteral("^(layout|in|out|uniform|attribute|varying|buffer|flat|smooth|noperspective)\\b"));

    for (const QString& statement : statements) {
        // Runs of whitespace, line breaks included, become one blank, which keeps the patterns
        // simple. Text items store the original statement, since a directive inside a function
        // body needs its own line.
        const QString simple = statement.simplified();
        // MakeVariant writes its own version line and precision statements.
        if (simple.startsWith(QLatin1String("#version")) || simple.startsWith(QLatin1String("precision ")))
            continue;
        QRegularExpressionMatch m = varPattern.match(simple);
        if (m.hasMatch()) {
            SVariable variable;
            // Starts at -1, which ParseLayout never stores, so a missing location can be told from
            // location 0.
            int location = -1;
            if (!ParseLayout(m.captured(1), &location, nullptr, error))
                return false;
            if (location < 0) {
                error.text = QStringLiteral("'") + m.captured(4) + QStringLiteral("' needs a location");
                return false;
            }
            variable.location = uint16_t(location);
            variable.flat = !m.captured(2).isEmpty();
            variable.type = m.captured(4);
            variable.name = m.captured(5);
            variable.arraySize = ParseArraySize(m.captured(6), error);
            const STypeInfo* info = FindType(variable.type);
            // A nonzero matrix stride marks the matrices, and the names in kTypes that start with
            // 'b' are bool and the bvec types.
            if (!info || info->matrixStride != 0 || variable.type.startsWith(QLatin1Char('b'))) {
                error.text =
                    QStringLiteral("unsupported interface type '") + variable.type + QLatin1Char('\'');
                return false;
            }
            // Covers both a real array and the -1 of a bad size.
            if (variable.arraySize != 0) {
                error.text = QStringLiteral("interface arrays are not supported: '") + variable.name +
                             QLatin1Char('\'');
                return false;
            }
            variable.typeCode = info->code;
            const bool input = m.captured(3) == QLatin1String("in");
            if (variable.flat && (input ? shader.stage == STAGE_VERTEX : shader.stage == STAGE_FRAGMENT)) {
                error.text = QStringLiteral("'") + variable.name +
                             QStringLiteral("': only vertex outputs and fragment inputs can be flat");
                return false;
            }
            QVector<SVariable>& table = input ? shader.inputs : shader.outputs;
            // Compared within one direction only: an input and an output may share a location or
            // name.
            for (const SVariable& other : table) {
                if (other.location == variable.location || other.name == variable.name) {
                    error.text =
                        QStringLiteral("'") + variable.name + QStringLiteral("' repeats a location or name");
                    return false;
                }
            }
            // The size before the append is the index of the new entry, so the item has to be
            // added first. The block and sampler branches below rely on the same order.
            shader.items.append({input ? SItem::INPUT : SItem::OUTPUT, QString(), table.size()});
            table.append(variable);
            continue;
        }
        m = blockPattern.match(simple);
        if (m.hasMatch()) {
            SBlock block;
            if (!ParseBlock(m, block, error))
                return false;
            shader.items.append({SItem::BLOCK, QString(), shader.blocks.size()});
            shader.blocks.append(block);
            continue;
        }
        m = samplerPattern.match(simple);
        if (m.hasMatch()) {
            // The pattern accepts any single uniform with a layout, so that a plain one such as a
            // float gets this advice and not the general message further down.
            if (m.captured(2) != QLatin1String("sampler2D")) {
                error.text = QStringLiteral("unsupported uniform type '") + m.captured(2) +
                             QStringLiteral("' (use a uniform block or sampler2D)");
                return false;
            }
            SVariable sampler;
            int binding = -1;
            if (!ParseLayout(m.captured(1), nullptr, &binding, error))
                return false;
            if (binding < 0) {
                error.text =
                    QStringLiteral("sampler '") + m.captured(3) + QStringLiteral("' needs a binding");
                return false;
            }
            sampler.type = m.captured(2);
            sampler.name = m.captured(3);
            sampler.typeCode = kSampler2DCode;
            sampler.binding = uint16_t(binding);
            shader.items.append({SItem::SAMPLER, QString(), shader.samplers.size()});
            shader.samplers.append(sampler);
            continue;
        }
        // Comes last, because valid declarations start with the same words.
        if (loosePattern.match(simple).hasMatch()) {
            error.text = QStringLiteral("unsupported declaration: ") + simple.left(80);
            return false;
        }
        shader.items.append({SItem::TEXT, statement, -1});
    }
    return true;
}

// ---- variants ----

struct SVariantSpec
{
    // main pairs 150 and 120 with desktop GLSL, and 300 and 100 with ES.
    int32_t version;
    bool es;
};

bool IsModern(const SVariantSpec& spec)
{
    // True for 150 and ES 300, which get in/out and uniform blocks; false for ES 100 and 120,
    // which get attribute/varying and plain uniforms.
    return spec.version >= 150 || (spec.es && spec.version >= 300);
}

QString ArraySuffix(int32_t size)
{
    return size > 0 ? QStringLiteral("[%1]").arg(size) : QString();
}

// Replaces whole identifiers only: "texture(" but not "mytexture(".
QString ReplaceIdentifier(const QString& text, const QString& from, const QString& to, bool followedByDot)
{
    // Two modes. With followedByDot the dot is part of the match, so the replacement must supply
    // its successor: "inst." becomes "inst_". Otherwise the parenthesis is just looked at and
    // stays: "texture(t, uv)" becomes "texture2D(t, uv)".
    const QString pattern = QStringLiteral("(?<![A-Za-z0-9_])") + QRegularExpression::escape(from) +
                            (followedByDot ? QStringLiteral("\\.") : QStringLiteral("(?=\\s*\\()"));
    QString out = text;
    return out.replace(QRegularExpression(pattern), to);
}

// A false result is no error: main reports the reason and still writes the container with the two
// modern variants.
bool CanMakeLegacyVariants(const SShader& shader, QString& reason)
{
    auto usesUnsigned = [](const QString& type) {
        const STypeInfo* info = FindType(type);
        return info && info->isUnsigned;
    };
    for (const SVariable& v : shader.inputs + shader.outputs) {
        // FindType cannot give null here, because Parse has refused unknown interface types.
        // Signed integers are refused as well, as attributes and varyings of the older languages
        // hold floating-point values.
        if (usesUnsigned(v.type) || FindType(v.type)->integer) {
            reason = QStringLiteral("integer interface variable '") + v.name + QLatin1Char('\'');
            return false;
        }
    }
    // Signed integer members may stay, since a plain int uniform exists in the older languages
    // too.
    for (const SBlock& block : shader.blocks) {
        for (const SMember& member : block.members) {
            if (usesUnsigned(member.type)) {
                reason = QStringLiteral("unsigned block member '") + member.name + QLatin1Char('\'');
                return false;
            }
        }
    }
    if (shader.stage == STAGE_FRAGMENT) {
        // gl_FragColor is a single vec4, so a lone output of that type can be mapped to it. A
        // fragment stage without outputs passes too.
        if (shader.outputs.size() > 1 ||
            (shader.outputs.size() == 1 && shader.outputs[0].type != QLatin1String("vec4"))) {
            reason = QStringLiteral("fragment outputs other than one vec4");
            return false;
        }
    }
    static const QRegularExpression modernOnly(
        QStringLiteral("\\b(uint|uvec[234]|textureLod|texelFetch|textureSize)\\b"));
    // Declarations were checked above by type; here the copied text is searched for whole words.
    for (const SItem& item : shader.items) {
        if (item.kind == SItem::TEXT && modernOnly.match(item.text).hasMatch()) {
            reason = QStringLiteral("functions or types newer than GLSL 120");
            return false;
        }
    }
    return true;
}

// Writes the items in source order, so that each declaration still stands before the functions
// that use it.
QString MakeVariant(const SShader& shader, const SVariantSpec& spec)
{
    const bool modern = IsModern(spec);
    const bool vertex = shader.stage == STAGE_VERTEX;
    // GLSL wants the version line ahead of everything else. The suffix belongs to 300 only:
    // "#version 300 es" but "#version 100".
    QString out =
        QStringLiteral("#version %1%2\n").arg(spec.version).arg(spec.es && spec.version >= 300 ? " es" : "");
    // ES fragment shaders have no default float precision, so one is stated. In ES 100 highp is
    // optional there, hence the test of the macro; desktop variants get no precision line.
    if (spec.es) {
        if (spec.version >= 300)
            out += QStringLiteral("precision highp float;\nprecision highp int;\n");
        else if (vertex)
            out += QStringLiteral("precision highp float;\n");
        else
            out += QStringLiteral("#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\n"
                                  "precision mediump float;\n#endif\n");
    }

    for (const SItem& item : shader.items) {
        switch (item.kind) {
        case SItem::TEXT: {
            QString text = item.text;
            if (!modern) {
                text = ReplaceIdentifier(text, QStringLiteral("texture"), QStringLiteral("texture2D"), false);
                // The names made here must equal those the BLOCK case declares: "inst.tint"
                // becomes "inst_tint".
                for (const SBlock& block : shader.blocks)
                    text = ReplaceIdentifier(text, block.instanceName, block.instanceName + QLatin1Char('_'),
                                             true);
            }
            out += text + QLatin1Char('\n');
            break;
        }
        case SItem::INPUT: {
            // Among inputs, ES 300 vertex inputs alone carry their location in the text. For the
            // other variants it is found in the reflection table, and vertex outputs meet fragment
            // inputs by name, so both stages must use the same names.
            const SVariable& v = shader.inputs[item.index];
            if (modern && vertex && spec.es)
                out +=
                    QStringLiteral("layout(location = %1) in %2 %3;\n").arg(v.location).arg(v.type, v.name);
            else if (modern)
                out += QStringLiteral("%1in %2 %3;\n").arg(v.flat ? "flat " : "", v.type, v.name);
            else
                out += QStringLiteral("%1 %2 %3;\n").arg(vertex ? "attribute" : "varying", v.type, v.name);
            break;
        }
        case SItem::OUTPUT: {
            // The old fragment output becomes a macro, so the source's assignments go to
            // gl_FragColor. CanMakeLegacyVariants has made sure there is at most one and that it
            // is a vec4.
            const SVariable& v = shader.outputs[item.index];
            if (modern && !vertex && spec.es)
                out +=
                    QStringLiteral("layout(location = %1) out %2 %3;\n").arg(v.location).arg(v.type, v.name);
            else if (modern)
                out += QStringLiteral("%1out %2 %3;\n").arg(v.flat ? "flat " : "", v.type, v.name);
            else if (vertex)
                out += QStringLiteral("varying %1 %2;\n").arg(v.type, v.name);
            else
                out += QStringLiteral("#define %1 gl_FragColor\n").arg(v.name);
            break;
        }
        case SItem::BLOCK: {
            const SBlock& block = shader.blocks[item.index];
            if (modern) {
                // The binding number is not written into the text of any variant; it is found in
                // the reflection table alone, as with samplers.
                out += QStringLiteral("layout(std140) uniform %1\n{\n").arg(block.typeName);
                for (const SMember& member : block.members)
                    out += QStringLiteral("    %1 %2%3;\n")
                               .arg(member.type, member.name, ArraySuffix(member.arraySize));
                out += QStringLiteral("} %1;\n").arg(block.instanceName);
            } else {
                for (const SMember& member : block.members)
                    out +=
                        QStringLiteral("uniform %1 %2_%3%4;\n")
                            .arg(member.type, block.instanceName, member.name, ArraySuffix(member.arraySize));
            }
            break;
        }
        case SItem::SAMPLER:
            out += QStringLiteral("uniform sampler2D %1;\n").arg(shader.samplers[item.index].name);
            break;
        }
    }
    return out;
}

// ---- container ----

class CWriter
{
public:
    void U8(uint8_t v) { m_data.append(char(v)); }
    // Low byte first, whatever the byte order of the build machine: 0x1234 is stored as 34 12,
    // which ReadUInt16 puts together again.
    void U16(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void I32(int32_t v)
    {
        // Made unsigned so that shifting a negative value is well defined.
        const uint32_t u = uint32_t(v);
        U16(uint16_t(u));
        U16(uint16_t(u >> 16));
    }
    void Str(const QByteArray& s)
    {
        // The length counts UTF-8 bytes, not characters, and no terminator follows.
        I32(int32_t(s.size()));
        m_data.append(s);
    }
    const QByteArray& Data() const { return m_data; }

private:
    QByteArray m_data;
};

// Writes a count of 0 or 1 and then the size, the form ReadArrayDims expects; the tool knows no
// arrays of arrays.
void WriteDims(CWriter& w, int32_t arraySize)
{
    w.U16(arraySize > 0 ? 1 : 0);
    if (arraySize > 0)
        w.I32(arraySize);
}

// The field order must match ReadVariable in zeb_shader_desc.cpp. The zeros hold the place of
// fields this tool has no values for; leaving one out would shift everything after it.
void WriteVariables(CWriter& w, const QVector<SVariable>& table)
{
    w.U16(uint16_t(table.size()));
    for (const SVariable& v : table) {
        w.Str(v.name.toUtf8());
        w.U16(v.typeCode);
        w.U16(v.location);
        w.U16(v.binding);
        w.U16(0); // descriptor set
        w.U16(0); // image format
        w.I32(0); // image flags
        WriteDims(w, v.arraySize);
    }
}

// Mirrors CZebShader::Deserialize and CZebShaderDesc::Read step by step. The payload has no field
// names or offsets, so a field added or moved here must change there as well.
QByteArray MakeContainer(const SShader& shader, const QVector<QPair<SVariantSpec, QString>>& variants)
{
    CWriter w;
    // Deserialize refuses a payload with any other number, so raise it together with
    // kContainerVersion.
    w.U16(1); // container version
    w.U16(shader.stage);
    WriteVariables(w, shader.inputs);
    WriteVariables(w, shader.outputs);
    w.U16(uint16_t(shader.blocks.size()));
    for (const SBlock& block : shader.blocks) {
        w.Str(block.typeName.toUtf8());
        w.Str(block.instanceName.toUtf8());
        w.I32(block.size);
        w.U16(block.binding);
        w.U16(0); // descriptor set
        w.U16(uint16_t(block.members.size()));
        for (const SMember& member : block.members) {
            w.Str(member.name.toUtf8());
            w.U16(member.info->code);
            w.I32(member.offset);
            w.I32(member.size);
            WriteDims(w, member.arraySize);
            w.U16(member.arrayStride);
            w.U16(member.info->matrixStride);
            w.U8(0);  // column-major
            // The reader expects a nested list after every member, so the count is written
            // although it is 0.
            w.U16(0); // no nested members
        }
    }
    // Tables the tool never fills still need their count, because the reader goes through all
    // seven in a fixed order.
    w.U16(0); // push-constant blocks
    w.U16(0); // storage blocks
    WriteVariables(w, shader.samplers);
    w.U16(0); // storage images
    w.I32(0); // work-group size of a graphics stage
    w.I32(0);
    w.I32(0);

    w.U16(uint16_t(variants.size()));
    for (const auto& variant : variants) {
        const bool modern = IsModern(variant.first);
        int32_t flags = 0;
        // 0x1 tells the engine that the text declares real uniform blocks, 0x2 that it uses plain
        // inst_member uniforms. A shader without blocks gets 0.
        if (!shader.blocks.isEmpty())
            flags = modern ? 0x1 : 0x2;
        // Kind, version and ES flag together form the key under which FindVariant looks the text
        // up.
        w.I32(1); // GLSL
        w.I32(variant.first.version);
        w.I32(variant.first.es ? 1 : 0);
        w.Str(variant.second.toUtf8());
        w.Str(QByteArrayLiteral("main"));
        w.I32(flags);
    }
    w.U16(0); // binding maps
    // qCompress puts the uncompressed size in front as four big-endian bytes, which is the prefix
    // InflateContainer reads; 9 is the strongest compression level.
    return qCompress(w.Data(), 9);
}

// Gives the exit code 1, so that main can report and return in one statement.
int Fail(const QString& file, const QString& message)
{
    std::fprintf(stderr, "vantrel_kvc_compiler: %s: %s\n", qPrintable(file), qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, a failed compilation with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel_kvc_compiler <Name.vert|Name.frag> <output.kvc>\n");
        return 2;
    }
    const QString inputPath = QString::fromLocal8Bit(argv[1]);
    const QString outputPath = QString::fromLocal8Bit(argv[2]);

    SShader shader;
    // The part after the last dot, compared with case: "Name.vert" gives "vert". It is the sole
    // source of the stage, which Parse needs.
    const QString suffix = QFileInfo(inputPath).suffix();
    if (suffix == QLatin1String("vert"))
        shader.stage = STAGE_VERTEX;
    else if (suffix == QLatin1String("frag"))
        shader.stage = STAGE_FRAGMENT;
    else
        return Fail(inputPath, QStringLiteral("the source must end in .vert or .frag"));

    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        return Fail(inputPath, QStringLiteral("cannot be read: ") + input.errorString());
    SError error;
    if (!Parse(QString::fromUtf8(input.readAll()), shader, error))
        return Fail(inputPath, error.text);

    QVector<QPair<SVariantSpec, QString>> variants;
    // These two are made for every source that parses; the older pair below depends on what the
    // shader uses.
    for (const SVariantSpec spec : {SVariantSpec{150, false}, SVariantSpec{300, true}})
        variants.append({spec, MakeVariant(shader, spec)});
    QString reason;
    if (CanMakeLegacyVariants(shader, reason)) {
        for (const SVariantSpec spec : {SVariantSpec{100, true}, SVariantSpec{120, false}})
            variants.append({spec, MakeVariant(shader, spec)});
    } else {
        // A notice, not a failure: the exit code stays 0.
        std::fprintf(stderr, "vantrel_kvc_compiler: %s: no GLSL ES 100 or GLSL 120 variant (%s)\n",
                     qPrintable(inputPath), qPrintable(reason));
    }

    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed run
    // leaves an earlier container as it was.
    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(MakeContainer(shader, variants)) < 0 ||
        !output.commit())
        return Fail(outputPath, QStringLiteral("cannot be written: ") + output.errorString());
    return 0;
}
