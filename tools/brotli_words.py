"""Which entries of Brotli's static dictionary (RFC 7932, appendix A) a Brotli stream uses.

`dictionary_words(stream, original, tables)` walks the stream's commands (prefix codes, block
switches, context maps, distances) with the original bytes at hand for the literal contexts, and
returns the (offset, length) of every dictionary word that a copy refers to. It checks as it goes
that the stream's literals and backward copies are the original's bytes, so a stream that it
misreads stops it rather than giving a short list. The decoder's tables are read from its own C
sources (`Tables.from_sources`)."""
import codecs
import os
import re


class StreamError(Exception):
    pass


def _numbers(text):
    return [int(n, 0) for n in re.findall(r"-?(?:0x[0-9a-fA-F]+|\d+)", text)]


def _block(source, name):
    match = re.search(re.escape(name) + r"[^=]*=\s*\{(.*?)\};", source, re.S)
    if not match:
        raise StreamError(f"no {name} in the decoder's sources")
    return re.sub(r"/\*.*?\*/", "", match.group(1), flags=re.S)


class Tables:
    """The decoder's fixed tables: commands, block lengths, literal contexts, word sizes and the
    lengths of the transforms' prefixes, suffixes and cuts."""

    def __init__(self, commands, block_lengths, context_lookup, size_bits, offsets, transforms):
        self.commands = commands
        self.block_lengths = block_lengths
        self.context_lookup = context_lookup
        self.size_bits = size_bits
        self.offsets = offsets
        self.transforms = transforms

    @classmethod
    def from_sources(cls, brotli_c):
        def read(*parts):
            with open(os.path.join(brotli_c, *parts), encoding="latin-1") as f:
                return f.read()

        prefix = read("dec", "prefix.h")
        rows = re.findall(r"\{\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(-?\d+),\s*(0x[0-9a-f]+),"
                          r"\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+)\s*\}", prefix)
        # (insert extra bits, copy extra bits, implicit distance, insert base, copy base)
        commands = [(int(a, 16), int(b, 16), int(c) == 0, int(e, 16), int(f, 16))
                    for a, b, c, _, e, f in rows]
        ranges = _numbers(_block(read("common", "constants.c"), "_kBrotliPrefixCodeRanges"))
        block_lengths = list(zip(ranges[0::2], ranges[1::2]))
        context_lookup = _numbers(_block(read("common", "context.c"),
                                         "_kBrotliContextLookupTable"))
        dictionary = read("common", "dictionary.c")
        tail = dictionary[dictionary.index("size_bits_by_length"):]
        size_bits = _numbers(tail.split("{", 1)[1].split("}", 1)[0])
        tail = dictionary[dictionary.index("offsets_by_length"):]
        offsets = _numbers(tail.split("{", 1)[1].split("}", 1)[0])
        transform = read("common", "transform.c")
        strings = re.search(r"kPrefixSuffix\[217\]\s*=(.*?);", transform, re.S).group(1)
        pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', re.sub(r"/\*.*?\*/", "", strings, flags=re.S))
        prefix_suffix = codecs.escape_decode("".join(pieces).encode("latin-1"))[0] + b"\0"
        suffix_map = _numbers(_block(transform, "kPrefixSuffixMap[50]"))
        types = {name: value for name, value in re.findall(
            r"(BROTLI_TRANSFORM_\w+)\s*=\s*(\d+)", read("common", "transform.h"))}
        data = _block(transform, "kTransformsData[]")
        for name, value in types.items():
            data = data.replace(name, value)
        triples = _numbers(data)
        transforms = []
        for i in range(0, len(triples), 3):
            prefix_id, kind, suffix_id = triples[i:i + 3]
            transforms.append((prefix_suffix[suffix_map[prefix_id]], kind,
                               prefix_suffix[suffix_map[suffix_id]]))
        tables = cls(commands, block_lengths, context_lookup, size_bits, offsets, transforms)
        if (len(commands), len(block_lengths), len(context_lookup), len(transforms)) != \
                (704, 26, 2048, 121) or len(size_bits) != 32 or len(offsets) != 32:
            raise StreamError("the decoder's tables do not have their RFC 7932 sizes")
        return tables

    def word_output_length(self, length, transform_id):
        prefix, kind, suffix = self.transforms[transform_id]
        if 1 <= kind <= 9:
            length = max(0, length - kind)
        elif 12 <= kind <= 20:
            length = max(0, length - (kind - 11))
        return prefix + length + suffix


class BitReader:
    def __init__(self, data):
        self.value = int.from_bytes(data, "little")
        self.size = len(data) * 8
        self.at = 0

    def bits(self, count):
        if self.at + count > self.size:
            raise StreamError("the stream ends early")
        value = (self.value >> self.at) & ((1 << count) - 1)
        self.at += count
        return value

    def to_byte_boundary(self):
        if self.bits((8 - self.at % 8) % 8) != 0:
            raise StreamError("padding bits are not zero")


class PrefixCode:
    """A canonical prefix code from code lengths; bits arrive most significant first."""

    def __init__(self, lengths):
        self.only = None
        symbols = [s for s, n in enumerate(lengths) if n]
        if len(symbols) == 1:
            self.only = symbols[0]
            return
        self.codes = {}
        code = 0
        for length in range(1, 16):
            for symbol in symbols:
                if lengths[symbol] == length:
                    self.codes[(length, code)] = symbol
                    code += 1
            code <<= 1

    def read(self, reader):
        if self.only is not None:
            return self.only
        code = 0
        for length in range(1, 16):
            code = (code << 1) | reader.bits(1)
            symbol = self.codes.get((length, code))
            if symbol is not None:
                return symbol
        raise StreamError("no such prefix code")


CODE_LENGTH_ORDER = (1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15)
CODE_LENGTH_PREFIX_LENGTH = (2, 2, 2, 3, 2, 2, 2, 4, 2, 2, 2, 3, 2, 2, 2, 4)
CODE_LENGTH_PREFIX_VALUE = (0, 4, 3, 2, 0, 4, 3, 1, 0, 4, 3, 2, 0, 4, 3, 5)


def _peek4(reader):
    available = min(4, reader.size - reader.at)
    return (reader.value >> reader.at) & ((1 << available) - 1)


def read_prefix_code(reader, alphabet_size):
    kind = reader.bits(2)
    lengths = [0] * alphabet_size
    if kind == 1:
        count = reader.bits(2) + 1
        width = max(1, (alphabet_size - 1).bit_length())
        symbols = [reader.bits(width) for _ in range(count)]
        if any(s >= alphabet_size for s in symbols) or len(set(symbols)) != count:
            raise StreamError("bad simple prefix code")
        shape = {1: (0,), 2: (1, 1), 3: (1, 2, 2), 4: (2, 2, 2, 2)}[count]
        if count == 4 and reader.bits(1):
            shape = (1, 2, 3, 3)
        if count == 1:
            code = PrefixCode([0] * alphabet_size)
            code.only = symbols[0]
            return code
        for symbol, length in zip(symbols, shape):
            lengths[symbol] = length
        return PrefixCode(lengths)
    code_length_lengths = [0] * 18
    space, count = 32, 0
    for index in CODE_LENGTH_ORDER[kind:]:
        peek = _peek4(reader)
        reader.bits(CODE_LENGTH_PREFIX_LENGTH[peek])
        value = CODE_LENGTH_PREFIX_VALUE[peek]
        code_length_lengths[index] = value
        if value:
            space -= 32 >> value
            count += 1
            if space <= 0:
                break
    if not (count == 1 or space == 0):
        raise StreamError("bad code length code")
    code_length_code = PrefixCode(code_length_lengths)
    symbol, previous, repeat, repeat_length, space = 0, 8, 0, 0, 32768
    while symbol < alphabet_size and space > 0:
        length = code_length_code.read(reader)
        if length < 16:
            repeat = 0
            lengths[symbol] = length
            if length:
                previous = length
                space -= 32768 >> length
            symbol += 1
            continue
        extra = 2 if length == 16 else 3
        new_length = previous if length == 16 else 0
        if repeat_length != new_length:
            repeat, repeat_length = 0, new_length
        old_repeat = repeat
        if repeat > 0:
            repeat = (repeat - 2) << extra
        repeat += reader.bits(extra) + 3
        delta = repeat - old_repeat
        if symbol + delta > alphabet_size:
            raise StreamError("code lengths run past the alphabet")
        for s in range(symbol, symbol + delta):
            lengths[s] = repeat_length
        if repeat_length:
            space -= delta << (15 - repeat_length)
        symbol += delta
    if space != 0:
        raise StreamError("bad code lengths")
    return PrefixCode(lengths)


def read_var_uint8(reader):
    if not reader.bits(1):
        return 0
    count = reader.bits(3)
    return 1 if count == 0 else reader.bits(count) + (1 << count)


def read_block_length(reader, code, tables):
    base, extra = tables.block_lengths[code.read(reader)]
    return base + reader.bits(extra)


def read_context_map(reader, size, trees):
    run_max = reader.bits(4) + 1 if reader.bits(1) else 0
    code = read_prefix_code(reader, trees + run_max)
    values = []
    while len(values) < size:
        symbol = code.read(reader)
        if symbol == 0:
            values.append(0)
        elif symbol <= run_max:
            values.extend([0] * ((1 << symbol) + reader.bits(symbol)))
        else:
            values.append(symbol - run_max)
    if len(values) != size:
        raise StreamError("context map runs past its size")
    if reader.bits(1):
        order = list(range(256))
        for i, v in enumerate(values):
            value = order.pop(v)
            order.insert(0, value)
            values[i] = value
    return values


class BlockSwitch:
    def __init__(self, reader, tables):
        self.types = read_var_uint8(reader) + 1
        self.kind, self.previous, self.left = 0, 1, 1 << 28
        if self.types >= 2:
            self.type_code = read_prefix_code(reader, self.types + 2)
            self.length_code = read_prefix_code(reader, 26)
            self.left = read_block_length(reader, self.length_code, tables)

    def next(self, reader, tables):
        if self.left == 0:
            code = self.type_code.read(reader)
            kind = {0: self.previous, 1: (self.kind + 1) % self.types}.get(code, code - 2)
            if kind >= self.types:
                raise StreamError("block type out of range")
            self.previous, self.kind = self.kind, kind
            self.left = read_block_length(reader, self.length_code, tables)
        self.left -= 1
        return self.kind


def window_bits(reader):
    if not reader.bits(1):
        return 16
    n = reader.bits(3)
    if n:
        return 17 + n
    m = reader.bits(3)
    if m == 1:
        raise StreamError("large windows are not RFC 7932")
    return 8 + m if m else 17


def dictionary_words(stream, original, tables):
    """{(offset, length)} of the dictionary words that `stream` (which decodes to `original`)
    copies."""
    reader = BitReader(stream)
    max_backward = (1 << window_bits(reader)) - 16
    distances = [16, 15, 11, 4]
    words = set()
    pos = 0
    while True:
        last = reader.bits(1)
        if last and reader.bits(1):
            break
        nibbles = reader.bits(2)
        if nibbles == 3:
            if reader.bits(1):
                raise StreamError("reserved bit set")
            skip_bytes = reader.bits(2)
            skip = reader.bits(8 * skip_bytes) + 1 if skip_bytes else 0
            reader.to_byte_boundary()
            reader.bits(8 * skip)
            if last:
                break
            continue
        length = reader.bits(4 * (nibbles + 4)) + 1
        if not last and reader.bits(1):
            reader.to_byte_boundary()
            data = reader.bits(8 * length).to_bytes(length, "little")
            if original[pos:pos + length] != data:
                raise StreamError(f"stored bytes differ from the original at {pos}")
            pos += length
            continue
        pos = _compressed_block(reader, tables, original, pos, length, max_backward, distances,
                                words)
        if last:
            break
    if pos != len(original):
        raise StreamError(f"the stream gives {pos} bytes, the original has {len(original)}")
    return words


def _compressed_block(reader, tables, original, pos, length, max_backward, distances, words):
    literal_blocks = BlockSwitch(reader, tables)
    command_blocks = BlockSwitch(reader, tables)
    distance_blocks = BlockSwitch(reader, tables)
    postfix = reader.bits(2)
    direct = reader.bits(4) << postfix
    modes = [reader.bits(2) for _ in range(literal_blocks.types)]
    literal_trees = read_var_uint8(reader) + 1
    literal_map = (read_context_map(reader, 64 * literal_blocks.types, literal_trees)
                   if literal_trees >= 2 else [0] * (64 * literal_blocks.types))
    distance_trees = read_var_uint8(reader) + 1
    distance_map = (read_context_map(reader, 4 * distance_blocks.types, distance_trees)
                    if distance_trees >= 2 else [0] * (4 * distance_blocks.types))
    literal_codes = [read_prefix_code(reader, 256) for _ in range(literal_trees)]
    command_codes = [read_prefix_code(reader, 704) for _ in range(command_blocks.types)]
    distance_alphabet = 16 + direct + (48 << postfix)
    distance_codes = [read_prefix_code(reader, distance_alphabet) for _ in range(distance_trees)]
    lookup = tables.context_lookup
    end = pos + length
    while pos < end:
        command = command_codes[command_blocks.next(reader, tables)].read(reader)
        insert_extra, copy_extra, implicit, insert_base, copy_base = tables.commands[command]
        insert = insert_base + reader.bits(insert_extra)
        copy = copy_base + reader.bits(copy_extra)
        for _ in range(insert):
            kind = literal_blocks.next(reader, tables)
            p1 = original[pos - 1] if pos >= 1 else 0
            p2 = original[pos - 2] if pos >= 2 else 0
            table = modes[kind] << 9
            context = lookup[table + p1] | lookup[table + 256 + p2]
            literal = literal_codes[literal_map[64 * kind + context]].read(reader)
            if pos >= len(original) or original[pos] != literal:
                raise StreamError(f"a literal differs from the original at {pos}")
            pos += 1
        if pos >= end:
            break
        if implicit:
            code = 0
            distance = distances[-1]
        else:
            kind = distance_blocks.next(reader, tables)
            context = min(copy - 2, 3)
            code = distance_codes[distance_map[4 * kind + context]].read(reader)
            distance = _distance(reader, code, postfix, direct, distances)
        max_distance = min(max_backward, pos)
        if distance > max_distance:
            pos = _dictionary_copy(tables, original, pos, copy, distance - max_distance - 1,
                                   words)
            continue
        if code != 0:
            distances = distances[1:] + [distance]
        for i in range(copy):
            if pos + i >= len(original) or original[pos + i] != original[pos + i - distance]:
                raise StreamError(f"a copy differs from the original at {pos + i}")
        pos += copy
    if pos != end:
        raise StreamError("a meta-block runs past its length")
    return pos


def _distance(reader, code, postfix, direct, distances):
    if code < 16:
        # Codes 0-3 name the last four distances; 4-9 the last, 10-15 the one before, each
        # with a small delta.
        ring_index = (-1, -2, -3, -4, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -2, -2)[code]
        deltas = (0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3)
        distance = distances[ring_index] + deltas[code]
        if distance <= 0:
            raise StreamError("a distance is not positive")
        return distance
    if code < 16 + direct:
        return code - 15
    code -= 16 + direct
    extra_bits = 1 + (code >> (postfix + 1))
    high = code >> postfix
    low = code & ((1 << postfix) - 1)
    offset = ((2 + (high & 1)) << extra_bits) - 4
    return ((offset + reader.bits(extra_bits)) << postfix) + low + direct + 1


def _dictionary_copy(tables, original, pos, length, word_id, words):
    if not 4 <= length <= 24:
        raise StreamError(f"a dictionary copy of {length} bytes")
    bits = tables.size_bits[length]
    index = word_id & ((1 << bits) - 1)
    transform = word_id >> bits
    if transform >= len(tables.transforms):
        raise StreamError("a dictionary transform out of range")
    words.add((tables.offsets[length] + index * length, length))
    produced = tables.word_output_length(length, transform)
    if pos + produced > len(original):
        raise StreamError(f"a dictionary word runs past the original at {pos}")
    return pos + produced
