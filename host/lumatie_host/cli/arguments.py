"""What the command is told: words, options and their values.

Each word has a parser of its own, and the word is taken out before it reads the rest. So options
stand before the word or behind it, and among its arguments.
"""

import argparse
import math
import os
import sys
from typing import Any, Dict, List, NamedTuple, NoReturn, Optional, Sequence, Tuple

from ..settings import NAMES
from ..studio.address import Address
from ..studio.address import parse as parse_address

MOST_FRAMES = 100_000
USAGE = 2  # the exit status of a wrong use

_NO_CAMERA = """no camera was chosen
Add --camera NAME for a Canon camera, --module PATH for a Nikon camera, or --virtual canon or nikon.
"""


class _Option(NamedTuple):
    names: Tuple[str, ...]
    settings: Dict[str, Any]

    @property
    def takes_value(self) -> bool:
        return "action" not in self.settings


class _Word(NamedTuple):
    """A command: its arguments in short, what it does, and whether it opens a camera."""

    usage: str
    help: str
    needs_camera: bool
    arguments: Tuple[_Option, ...]
    examples: str


def _option(*names: str, **settings: Any) -> _Option:
    return _Option(names, settings)


def _count(text: str) -> int:
    number = int(text)
    if not 1 <= number <= MOST_FRAMES:
        raise argparse.ArgumentTypeError("%s is not from 1 to %d" % (text, MOST_FRAMES))
    return number


def _odd(text: str) -> int:
    number = int(text)
    if not 3 <= number <= 99 or number % 2 == 0:
        raise argparse.ArgumentTypeError("%s is no odd number from 3 to 99" % text)
    return number


def _seconds(text: str) -> float:
    seconds = float(text)
    if not (math.isfinite(seconds) and 0 <= seconds <= 1e6):
        raise argparse.ArgumentTypeError("%s is no time in seconds" % text)
    return seconds


def _patience(text: str) -> float:
    if _seconds(text) == 0:
        raise argparse.ArgumentTypeError("%s is no time in seconds" % text)
    return _seconds(text)


def _port(text: str) -> int:
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("%s is not from 0 to 65535" % text)
    return port


def _broker(text: str) -> Address:
    try:
        return parse_address(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _setting(text: str) -> str:
    name = text.replace("-", "_").lower()
    if name not in NAMES:
        raise argparse.ArgumentTypeError(
            "there is no setting %s; there are %s" % (text, ", ".join(NAMES))
        )
    return name


def _assignment(text: str) -> Tuple[str, Optional[str], Optional[int]]:
    """A setting's name with a text, or with the key of a choice: "shutter=1/250", "iso=key:88"."""
    name, sign, value = text.partition("=")
    if not sign or not value:
        raise argparse.ArgumentTypeError("%s is not like shutter=1/250" % text)
    if not value.startswith("key:"):
        return _setting(name), value, None
    try:
        return _setting(name), None, int(value[len("key:") :])
    except ValueError:
        raise argparse.ArgumentTypeError("%s is not like shutter=key:120" % text) from None


_COMMON = (
    _option("--folder", metavar="F", help="where the pictures and their record go; it has to exist "
            "(otherwise a folder of today's date is made in the current one)"),
    _option("--name", metavar="TEMPLATE", help="how pictures are called, e.g. {job}_{n:04}; tokens "
            "are n, total, date, time, camera, maker, job, original and ext"),
    _option("--job", metavar="TEXT", help="what {job} stands for in names"),
    _option("--copy", metavar="FOLDER", help="a second, verified copy of each picture goes there"),
    _option("--camera", metavar="NAME", help="a Canon camera, by the name that it shows"),
    _option("--module", metavar="PATH", help="a Nikon camera, by its driver module"),
    _option("--virtual", choices=("canon", "nikon"), help="the virtual camera of this maker"),
    _option("--canon-library", metavar="PATH", help="Canon's library, in place of the one that "
            "would be found"),
    _option("--timeout", type=_patience, metavar="S", help="seconds that the camera may take: to "
            "open (15), to confirm a setting (5), for a picture beside its exposure (30), to come "
            "back when it is gone (60; watch and events wait for ever); of check, for a point "
            "without a picture, where that is less than its own"),
    _option("--json", action="store_true", help="print records, one JSON object a line, and "
            "nothing else; words go to standard error"),
    _option("--quiet", action="store_true", help="say nothing but errors"),
)  # fmt: skip

_PAIR = _option(
    "--pair", action="store_true", help="wait for RAW and JPEG of each picture before the next one"
)

_FOLDER = _option("place", nargs="?", metavar="FOLDER", help="the folder; as --folder")

_BROKER = _option("--broker", metavar="URL", required=True, type=_broker, help="the broker, like "
                  "mqtt://user:password@host:port, or mqtts:// with TLS")  # fmt: skip

_STUDIO = _option("--studio", metavar="S", required=True, help="what the studio is called")

_WORDS: Dict[str, _Word] = {
    "list": _Word(
        "",
        "which cameras can be opened here",
        False,
        (),
        "  lumatie list\n",
    ),
    "info": _Word(
        "",
        "versions, libraries and folders, for a report of an error",
        False,
        (),
        "  lumatie info\n",
    ),
    "check": _Word(
        "[--shoot] [--ask] [--report FILE]",
        "tell whether machine, library and camera do what is relied on",
        True,
        (
            _option("--shoot", action="store_true", help="take pictures, too"),
            _option("--ask", action="store_true", help="ask for what a person has to do at the "
                    "camera, without a terminal, too"),
            _option("--report", metavar="FILE", help="write a file to send with a report of an "
                    "error, without names and serial numbers"),
        ),
        "  lumatie check --camera 'Canon EOS 80D'\n"
        "  lumatie check --shoot --module Camera.md3 --report check.json\n",
    ),
    "shoot": _Word(
        "[-n N] [--every S] [--pair]",
        "take pictures, at once or at an interval",
        True,
        (
            _option("-n", type=_count, default=1, metavar="N", help="how many (1)"),
            _option("--every", type=_seconds, default=0.0, metavar="S",
                    help="seconds from one picture to the next (0: as fast as it goes)"),
            _PAIR,
        ),
        "  lumatie shoot --virtual canon\n"
        "  lumatie shoot -n 10 --every 5 --camera 'Virtual EOS' --folder pictures\n"
        "  lumatie shoot --module Camera.md3 --name '{job}_{n:04}' --job spring\n"
        "  lumatie shoot -n 3 --virtual nikon --copy /media/second --json | jq .file\n",
    ),
    "bracket": _Word(
        "[SETTING [VALUE...]] [--frames N] [--steps N] [--pair]",
        "take pictures that differ in one setting, and set it back",
        True,
        (
            _option("setting", nargs="?", type=_setting, default="shutter", metavar="SETTING",
                    help="which one (shutter)"),
            _option("values", nargs="*", metavar="VALUE", help="one for each picture"),
            _option("--frames", type=_odd, metavar="N",
                    help="without values: how many pictures around the present one (3)"),
            _option("--steps", type=_count, metavar="N",
                    help="without values: places in the camera's list between two (3)"),
            _PAIR,
        ),
        "  lumatie bracket --virtual canon\n"
        "  lumatie bracket shutter 1/500 1/125 1/30 --virtual canon\n"
        "  lumatie bracket aperture --frames 5 --steps 1 --virtual nikon\n",
    ),
    "watch": _Word(
        "",
        "take what is shot at the camera, until Ctrl-C",
        True,
        (),
        "  lumatie watch --camera 'Virtual EOS' --folder pictures --copy /media/second\n",
    ),
    "set": _Word(
        "SETTING=VALUE...",
        "change settings, and wait until the camera confirms them",
        True,
        (
            _option("settings", nargs="+", type=_assignment, metavar="SETTING=VALUE",
                    help="a setting and its text, or key: and its code; settings are %s"
                    % ", ".join(NAMES)),
        ),
        "  lumatie set shutter=1/250 iso=400 --virtual canon\n"
        "  lumatie set white_balance=key:9 color_temperature=5600 --virtual canon\n",
    ),
    "events": _Word(
        "",
        "print everything that the camera tells, until Ctrl-C",
        True,
        (),
        "  lumatie events --json --virtual nikon\n",
    ),
    "serve": _Word(
        "[--port P] [--lan] [--viewers-rate] [--new-links]",
        "show the tether page in browsers, until Ctrl-C",
        True,
        (
            _option("--port", type=_port, metavar="P",
                    help="of the page (8466); 0 takes any that is free"),
            _option("--lan", action="store_true",
                    help="let other machines of the network see the page, not this one alone"),
            _option("--viewers-rate", action="store_true",
                    help="let those rate pictures who have the viewers' link"),
            _option("--new-links", action="store_true",
                    help="make others than those of the folder's page before, which end"),
        ),
        "  lumatie serve --virtual canon --folder pictures\n"
        "  lumatie serve --camera 'Virtual EOS' --lan --viewers-rate\n",
    ),
    "station": _Word(
        "--broker URL --studio S --name N [--port P]",
        "shoot as one of a studio's stations, until Ctrl-C",
        True,
        (
            _BROKER,
            _STUDIO,
            _option("--name", metavar="N", required=True, help="what the station is called"),
            _option("--template", metavar="TEMPLATE", help="how pictures are called; as --name is "
                    "for other commands, and {station} stands for the station's name"),
            _option("--port", type=_port, metavar="P",
                    help="of the station's page and pictures (any that is free)"),
        ),
        "  lumatie station --broker mqtt://7:secret@desk --studio pta --name 7 --virtual canon\n",
    ),
    "studio": _Word(
        "--broker URL --studio S [--port P] [--lan]",
        "follow a studio's stations, collect their pictures, show its page, until Ctrl-C",
        False,
        (
            _BROKER,
            _STUDIO,
            _option("--port", type=_port, metavar="P",
                    help="of the page (8467, or any that is free when that is taken)"),
            _option("--lan", action="store_true",
                    help="let other machines of the network see the page, not this one alone"),
        ),
        "  lumatie studio --broker mqtt://studio:secret@desk --studio pta --folder pictures\n",
    ),
    "ledger": _Word(
        "show|verify [FOLDER]",
        "print a folder's record, or compare the folder with it",
        False,
        (
            _option("action", choices=("show", "verify"), help="print it, or compare"),
            _FOLDER,
        ),
        "  lumatie ledger show pictures\n"
        "  lumatie ledger verify --folder pictures\n",
    ),
}  # fmt: skip

_STATUSES = """
exit status: 0 done, 2 wrong use, 3 no camera, 4 library missing or unfit, 5 folder or name
rejected, 6 refused or cannot be set, 7 no answer, 8 camera lost and not back in time, 9 a picture
lost or not written, 130 interrupted
"""


class Options(argparse.Namespace):
    """The options that are common to all words; those of a word are there with it."""

    word: str
    folder: Optional[str]
    name: str
    job: str
    copy: Optional[str]
    camera: str
    module: Optional[str]
    virtual: Optional[str]
    canon_library: Optional[str]
    timeout: Optional[float]
    json: bool
    quiet: bool
    # Of single words.
    n: int
    every: float
    pair: bool
    setting: str
    values: List[str]
    frames: Optional[int]
    steps: Optional[int]
    settings: List[Tuple[str, Optional[str], Optional[int]]]
    port: Optional[int]
    lan: bool
    viewers_rate: bool
    new_links: bool
    broker: Address
    studio: str
    template: Optional[str]
    action: str
    place: Optional[str]
    shoot: bool
    ask: bool
    report: Optional[str]


def parse(arguments: Optional[Sequence[str]] = None) -> Options:
    """The options of a command line; raises SystemExit with 2, or with 0 after a help."""
    rest = list(sys.argv[1:] if arguments is None else arguments)
    place = _place_of_word(rest)
    if place is None:
        return _without_word(rest)
    word = rest.pop(place)
    parser = _parser_of(word)
    options = parser.parse_intermixed_args(rest, Options(word=word))
    _check(parser, options)
    return options


def _place_of_word(arguments: Sequence[str]) -> Optional[int]:
    """Where the word is: the first argument that is neither an option nor an option's value."""
    with_value = {
        name
        for option in (*_COMMON, *(one for word in _WORDS.values() for one in word.arguments))
        if option.takes_value
        for name in option.names
        if name.startswith("-")
    }
    index = 0
    while index < len(arguments):
        text = arguments[index]
        if not text.startswith("-"):
            return index
        index += 2 if text in with_value else 1
    return None


def _without_word(arguments: Sequence[str]) -> NoReturn:
    parser = _overview()
    parser.parse_known_args(arguments)  # a wish for help ends here
    parser.error("a command is missing: %s" % ", ".join(_WORDS))


def _overview() -> argparse.ArgumentParser:
    words = "".join("  %-9s %s\n" % (name, word.help) for name, word in _WORDS.items())
    examples = "".join(word.examples for word in _WORDS.values())
    parser = argparse.ArgumentParser(
        prog="lumatie",
        usage="lumatie COMMAND [OPTION...]",
        description="Shoots with a camera from here, and keeps a record of it.\n\ncommands:\n%s\n"
        "lumatie COMMAND --help tells more of each." % words,
        epilog="examples:\n%s%s" % (examples, _STATUSES),
        formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False,
    )
    _add(parser, _COMMON)
    return parser


def _parser_of(word: str) -> argparse.ArgumentParser:
    if word not in _WORDS:
        _overview().error("there is no command %s; there are %s" % (word, ", ".join(_WORDS)))
    known = _WORDS[word]
    parser = argparse.ArgumentParser(
        prog="lumatie " + word,
        usage=" ".join(["lumatie", word, known.usage, "[OPTION...]"]).replace("  ", " "),
        description=known.help[0].upper() + known.help[1:] + ".",
        epilog="examples:\n" + known.examples + _STATUSES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False,
    )
    _add(parser, known.arguments)
    own = {name for option in known.arguments for name in option.names}
    common = [option for option in _COMMON if own.isdisjoint(option.names)]
    _add(parser.add_argument_group("options of all commands"), common)
    return parser


def _add(parser: "argparse._ActionsContainer", options: Sequence[_Option]) -> None:
    for option in options:
        parser.add_argument(*option.names, **option.settings)


def _check(parser: argparse.ArgumentParser, options: Options) -> None:
    """Ends the program when options do not go together."""
    for name, value in vars(options).items():
        if isinstance(value, str) and ("\0" in value or value == ""):
            parser.error("--%s is empty" % name.replace("_", "-"))
    if options.module is not None and (options.camera is not None or options.virtual == "canon"):
        parser.error("--module is a Nikon camera: not with --camera or --virtual canon")
    if options.virtual == "nikon" and options.camera is not None:
        parser.error("--camera is a Canon camera: not with --virtual nikon")
    if options.word == "ledger" and options.place is not None:
        if options.folder is not None:
            parser.error("the folder is named twice")
        options.folder = options.place
    if options.word == "bracket" and options.values and (options.frames or options.steps):
        parser.error("--frames and --steps are for a bracket without values")
    is_chosen = options.camera or options.module or options.virtual
    if _WORDS[options.word].needs_camera and not is_chosen:
        sys.stderr.write(_NO_CAMERA)
        sys.exit(USAGE)
    options.camera = options.camera or ""
    options.job = options.job or ""
    options.name = options.name or "{original}"
    if options.module is not None:
        options.module = os.path.abspath(options.module)
