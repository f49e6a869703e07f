/*
 * Decodes a shader's reflection tables from the container payload, and rewrites GLSL text that
 * declares uniform blocks as structs into text with plain uniforms. Multi-byte values, strings and
 * flags are read through ReadBytes, which raises the stream's error flag; the record and table
 * loops test that flag before they go on or keep a record. Nothing seeks or skips, so the order of
 * the read calls is itself the format and has to match the order in which the container was
 * written. The rewrite is independent of the stream and takes nothing from the tables but the type
 * names of the uniform blocks.
 */
#include "engine/render/opengl/zeb_shader_desc.h"

#include <QIODevice>
#include <QList>

namespace {

// Strings are read in pieces so that a corrupt length never allocates more than the stream holds.
constexpr int32_t kStringPieceSize = 0x100000;

// Members nest for structures inside blocks; real shaders nest a level or two. A deeper chain
// can only come from a damaged container, and following it would exhaust the stack.
constexpr int kMaxMemberDepth = 16;

// A null device counts as a failed read. A short read may already have consumed bytes, and the
// flag is not cleared again here, so values read after it mean nothing.
bool ReadBytes(SZebShaderStream& stream, char* out, qint64 size)
{
    if (stream.device && stream.device->read(out, size) == size)
        return true;
    stream.error = true;
    return false;
}

void ReadArrayDims(SZebShaderStream& stream, std::vector<int32_t>& dims)
{
    // A failed count comes back as 0, so the loop is not entered.
    const uint16_t count = stream.ReadUInt16();
    for (uint16_t i = 0; i < count && !stream.error; ++i) {
        const int32_t dim = stream.ReadInt32();
        if (!stream.error)
            dims.push_back(dim);
    }
}

// Declared ahead because ReadMember and ReadMembers call each other for nested structures.
void ReadMembers(SZebShaderStream& stream, std::vector<SZebShaderMember>& members, int depth);

// Reads one member at the given nesting level, in the field order in which MakeContainer of the
// shader compiler writes it.
SZebShaderMember ReadMember(SZebShaderStream& stream, int depth)
{
    SZebShaderMember member;
    member.name = stream.ReadString();
    member.type = stream.ReadUInt16();
    member.offset = stream.ReadInt32();
    member.size = stream.ReadInt32();
    ReadArrayDims(stream, member.arrayDims);
    member.arrayStride = stream.ReadUInt16();
    member.matrixStride = stream.ReadUInt16();
    member.rowMajor = stream.ReadFlag();
    // The member's own list lies one level deeper, which is what bounds the recursion.
    ReadMembers(stream, member.members, depth + 1);
    return member;
}

void ReadMembers(SZebShaderStream& stream, std::vector<SZebShaderMember>& members, int depth)
{
    const uint16_t count = stream.ReadUInt16();
    // Blocks start at depth 1, so lists down to depth 16 are read. A plain member at depth 16
    // still carries an empty list at depth 17, hence the test for a count above 0.
    if (count > 0 && depth > kMaxMemberDepth) {
        stream.error = true;
        return;
    }
    for (uint16_t i = 0; i < count && !stream.error; ++i) {
        SZebShaderMember member = ReadMember(stream, depth);
        // A failure inside the nested list also ends up here, so a structure with some of its
        // members missing is dropped whole.
        if (!stream.error)
            members.push_back(std::move(member));
    }
}

// Inputs, outputs, samplers and storage images share this record; fields that do not apply to a
// table still take up their bytes. After a short read the slots hold 0 instead of the "none"
// value, but ReadTable then drops the record.
SZebShaderVariable ReadVariable(SZebShaderStream& stream)
{
    SZebShaderVariable variable;
    variable.name = stream.ReadString();
    variable.type = stream.ReadUInt16();
    variable.location = stream.ReadUInt16();
    variable.binding = stream.ReadUInt16();
    variable.descriptorSet = stream.ReadUInt16();
    variable.imageFormat = stream.ReadUInt16();
    variable.imageFlags = stream.ReadInt32();
    ReadArrayDims(stream, variable.arrayDims);
    return variable;
}

SZebShaderBlock ReadBlock(SZebShaderStream& stream)
{
    SZebShaderBlock block;
    block.typeName = stream.ReadString();
    block.instanceName = stream.ReadString();
    block.size = stream.ReadInt32();
    block.binding = stream.ReadUInt16();
    block.descriptorSet = stream.ReadUInt16();
    // Level 1 is the block's direct member list, the base that kMaxMemberDepth counts from.
    ReadMembers(stream, block.members, 1);
    return block;
}

// Unlike ReadBlock, this record has a single name and no binding or descriptor set.
SZebShaderPushConstantBlock ReadPushConstantBlock(SZebShaderStream& stream)
{
    SZebShaderPushConstantBlock block;
    block.name = stream.ReadString();
    block.size = stream.ReadInt32();
    ReadMembers(stream, block.members, 1);
    return block;
}

// Reads one table: a 16-bit count, then the records. A record cut short by the end of the stream is
// not kept, and once the stream has failed nothing more is appended.
template <typename Record, typename ReadRecord>
void ReadTable(SZebShaderStream& stream, std::vector<Record>& table, ReadRecord readRecord)
{
    const uint16_t count = stream.ReadUInt16();
    for (uint16_t i = 0; i < count && !stream.error; ++i) {
        Record record = readRecord(stream);
        if (!stream.error)
            table.push_back(std::move(record));
    }
}

bool IsSpace(char c)
{
    // No '\n' here: the text has already been split at line ends.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word after the first one ("struct Params {" gives "Params").
CNvByteArray SecondWord(const CNvByteArray& line)
{
    // Expects a trimmed line, since leading blanks would count as an empty first word. A line of
    // one word gives an empty result.
    int i = 0;
    while (i < line.size() && !IsSpace(line[i]))
        ++i;
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    const int start = i;
    while (i < line.size() && !IsSpace(line[i]))
        ++i;
    return line.mid(start, i - start);
}

// The length must be that of the word. The character after it is looked at just when the line is
// longer, and it keeps "structure" from passing as "struct".
bool StartsWithWord(const CNvByteArray& line, const char* word, int length)
{
    return line.startsWith(word) && (line.size() == length || IsSpace(line[length]));
}

// "inst." becomes "inst_" where inst stands as a whole identifier: an identifier that merely ends
// in the instance name ("v_inst.x") is another variable and stays as it is.
void ReplaceMemberAccess(CNvByteArray& text, const CNvByteArray& instance)
{
    const CNvByteArray needle = instance + '.';
    int from = 0;
    for (;;) {
        const int at = text.indexOf(needle, from);
        if (at < 0)
            break;
        // One character replaces another, so the length and later positions stay valid: for
        // "inst.tint" at position 0 the '.' at index 4 becomes '_'. The test for 0 avoids reading
        // before the text.
        if (at == 0 || !IsIdentifierChar(text[at - 1]))
            text[at + instance.size()] = '_';
        from = at + needle.size();
    }
}

// A struct whose members are collected but whose "uniform" line may still be to come; an empty
// instanceName marks it as unmatched.
struct SPendingBlock
{
    CNvByteArray typeName;
    CNvByteArray instanceName;
    QList<QPair<CNvByteArray, CNvByteArray>> members; // type, name with its ';'
};

} // namespace

uint16_t SZebShaderStream::ReadUInt16()
{
    unsigned char bytes[2];
    if (!ReadBytes(*this, reinterpret_cast<char*>(bytes), 2))
        return 0;
    // The low byte comes first: 0x34 0x12 gives 0x1234.
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

uint32_t SZebShaderStream::ReadUInt32()
{
    unsigned char bytes[4];
    if (!ReadBytes(*this, reinterpret_cast<char*>(bytes), 4))
        return 0;
    // Each byte is widened to unsigned first, so a top byte of 0x80 or more is not shifted into a
    // sign bit.
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

CNvByteArray SZebShaderStream::ReadString()
{
    const uint32_t length = ReadUInt32();
    if (error)
        return CNvByteArray();
    CNvByteArray text;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t piece = qMin<uint32_t>(length - done, kStringPieceSize);
        // Tested in 64 bits before the cast to int below, so neither the sum nor the new size can
        // overflow.
        if (uint64_t(done) + piece > uint64_t(INT32_MAX - 64)) { // beyond what a byte array holds
            error = true;
            return CNvByteArray();
        }
        text.resize(int(done + piece));
        // A string cut short comes back empty, not as the part that was read.
        if (!ReadBytes(*this, text.data() + done, piece))
            return CNvByteArray();
        done += piece;
    }
    return text;
}

bool SZebShaderStream::ReadFlag()
{
    char byte = 0;
    if (!ReadBytes(*this, &byte, 1))
        return false;
    return byte != 0;
}

// Once a table has failed, the ones after it stay empty, because ReadTable tests the flag before
// its first record.
CZebShaderDesc* CZebShaderDesc::Read(SZebShaderStream& stream)
{
    CZebShaderDesc* desc = new CZebShaderDesc;
    ReadTable(stream, desc->inputs, ReadVariable);
    ReadTable(stream, desc->outputs, ReadVariable);
    ReadTable(stream, desc->uniformBlocks, ReadBlock);
    ReadTable(stream, desc->pushConstantBlocks, ReadPushConstantBlock);
    ReadTable(stream, desc->storageBlocks, ReadBlock);
    ReadTable(stream, desc->samplers, ReadVariable);
    ReadTable(stream, desc->storageImages, ReadVariable);
    // Exactly three values, with no count in front of them.
    for (int32_t& size : desc->workGroupSize)
        size = stream.ReadInt32();
    return desc;
}

// The work-group size does not count, so a stage that has nothing else gives false.
bool CZebShaderDesc::HasReflection() const
{
    return !inputs.empty() || !outputs.empty() || !uniformBlocks.empty() || !pushConstantBlocks.empty() ||
           !storageBlocks.empty() || !samplers.empty() || !storageImages.empty();
}

// Works line by line: "struct Params {", "vec4 tint;", "};", "uniform Params inst;" becomes
// "uniform vec4 inst_tint;", and a last pass turns "inst.tint" into "inst_tint".
CNvByteArray CZebShaderDesc::RewriteUniformBlocks(const CZebShaderDesc* desc, const CNvByteArray& glsl)
{
    if (!desc || desc->uniformBlocks.empty())
        return glsl;

    QList<CNvByteArray> blockTypeNames;
    for (const SZebShaderBlock& block : desc->uniformBlocks)
        blockTypeNames.append(block.typeName);

    CNvByteArray out;
    out.reserve(glsl.size() + glsl.size() / 4);
    std::vector<SPendingBlock> blocks;
    int inside = -1; // index of the block whose struct is being read

    for (const CNvByteArray& rawLine : glsl.split('\n')) {
        const CNvByteArray line = rawLine.trimmed();
        // Blank lines go and the others lose their indentation, so line numbers in the result
        // differ from those of the input.
        if (line.isEmpty())
            continue;

        if (inside >= 0) {
            // Must come before the test for ';', which a closing "};" would also pass.
            if (line.endsWith("};")) {
                inside = -1;
            } else if (line.endsWith(';')) {
                // The last space parts type from name, so "highp vec4 tint;" gives "highp vec4"
                // and "tint;".
                const int space = line.lastIndexOf(' ');
                if (space > 0)
                    blocks[size_t(inside)].members.append({line.left(space).trimmed(), line.mid(space + 1)});
            }
            continue;
        }

        if (StartsWithWord(line, "struct", 6)) {
            const CNvByteArray typeName = SecondWord(line);
            if (blockTypeNames.contains(typeName)) {
                blocks.push_back(SPendingBlock{typeName, CNvByteArray(), {}});
                if (line.endsWith("};")) {
                    // The whole struct on one line: waiting for a later "};" would swallow the
                    // lines after it, so its members are taken from between the braces.
                    const int open = line.indexOf('{');
                    const int close = line.lastIndexOf('}');
                    if (open >= 0 && close > open) {
                        // For "{ vec4 a; vec2 b; }" the last part is blank, has no space and is
                        // left out. The split removes each ';', so it is put back to store members
                        // in the same form as above.
                        for (const CNvByteArray& part : line.mid(open + 1, close - open - 1).split(';')) {
                            const CNvByteArray member = part.trimmed();
                            const int space = member.lastIndexOf(' ');
                            if (space > 0)
                                blocks.back().members.append(
                                    {member.left(space).trimmed(), member.mid(space + 1) + ';'});
                        }
                    }
                } else {
                    inside = int(blocks.size()) - 1;
                }
                continue;
            }
            // A struct that is not a block type is ordinary code and is copied.
            out += line;
            out += '\n';
            continue;
        }

        if (line.startsWith("uniform")) {
            SPendingBlock* match = nullptr;
            for (SPendingBlock& block : blocks) {
                // Blocks that already have an instance are passed over, so each collected struct
                // is expanded at most once.
                if (block.instanceName.isEmpty() && line.contains(block.typeName)) {
                    match = &block;
                    break;
                }
            }
            if (match) {
                const int space = line.lastIndexOf(' ');
                if (space >= 0) {
                    CNvByteArray instance = line.mid(space + 1);
                    // Drops the ';', so that the name can serve as a prefix.
                    instance.chop(1);
                    // An empty instance name would turn every '.' of the text into '_'.
                    if (!instance.isEmpty()) {
                        match->instanceName = instance;
                        for (const auto& member : match->members) {
                            out += "uniform ";
                            out += member.first;
                            out += ' ';
                            out += instance;
                            out += '_';
                            out += member.second;
                            out += '\n';
                        }
                    }
                }
                // The declaration itself is not copied; the plain uniforms stand in its place.
                continue;
            }
        }

        out += line;
        out += '\n';
    }

    // Runs when the whole text is assembled, so that accesses on all lines are reached; the new
    // declarations hold no "inst." and are left alone.
    for (const SPendingBlock& block : blocks) {
        if (!block.instanceName.isEmpty())
            ReplaceMemberAccess(out, block.instanceName);
    }
    return out;
}
