"""The words `station` and `studio` of the command: their options, statuses and output."""

import json
import os
import socket
import subprocess
import threading
import unittest
from unittest import mock

import interrupting
from lumatie_host.cli import records, stations
from lumatie_host.cli.control import Control
from lumatie_host.studio import feed as feeds
from studio_support import DEADLINE, HOST, StudioTestCase, wait_until


class Slow:
    """A console whose reader does nothing until he is told to."""

    as_json = True

    def __init__(self):
        self.reads, self.is_busy = threading.Event(), threading.Event()
        self.printed = []

    def record(self, record):
        self.is_busy.set()
        self.reads.wait(DEADLINE)
        self.printed.append(record)


class Printed(unittest.TestCase):
    def test_what_nobody_reads_waits_up_to_a_limit_and_then_the_oldest_are_only_counted(self):
        for place in (
            mock.patch.object(feeds, "LIMIT", 20),
            mock.patch.object(records, "_MANY", 5),
        ):
            place.start()
            self.addCleanup(place.stop)
        feed, console, control = feeds.Feeds().open(), Slow(), Control()
        printing = records.Records(console, control, {})
        printing.begin()
        work = threading.Thread(
            target=stations._pass_on, args=(feed, printing, control), daemon=True
        )
        work.start()
        states = (console.is_busy.is_set, lambda: printing.is_behind, lambda: True)
        for numbers, is_so in zip((range(1), range(1, 51), range(51, 500)), states):
            for number in numbers:
                feed.put({"kind": "setting", "n": number})
            wait_until(is_so, "a reader who is slow")
        self.assertEqual((len(feed._waiting), printing._waiting.qsize()), (20, 5))
        console.reads.set()
        wait_until(lambda: console.printed[-1:] == [{"kind": "setting", "n": 499}], "the last one")
        control.stop()
        work.join(DEADLINE)
        self.assertTrue(printing.finish())
        lagged = sum(one["count"] for one in console.printed if one["kind"] == "lagged")
        told = [one["n"] for one in console.printed if one["kind"] == "setting"]
        self.assertEqual(lagged + len(told), 500)
        self.assertEqual(told, sorted(set(told)))


class Words(StudioTestCase):
    def start(self, *arguments, **variables):
        environment = dict(os.environ, PYTHONPATH=str(HOST), **variables)
        process = interrupting.start(
            arguments,
            cwd=str(self.base),
            env=environment,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            universal_newlines=True,
        )
        self.addCleanup(interrupting.end, process)
        return process

    def run_words(self, *arguments, **variables):
        process = self.start(*arguments, **variables)
        output, words = process.communicate(timeout=DEADLINE)
        return process.returncode, output, words

    def studio(self, url=None, folder=None):
        url = url or self.broker.url("studio")
        return "studio", "--broker", url, "--studio", "pta", "--folder", folder or str(self.folder)

    def test_what_is_left_out_is_asked_for(self):
        for arguments, words in (
            (("studio",), "--broker, --studio"),
            (("studio", "--broker", "mqtt://desk"), "--studio"),
            (
                ("station", "--broker", "mqtt://d", "--studio", "pta", "--virtual", "canon"),
                "--name",
            ),
            (("station", "--broker", "mqtt://d", "--studio", "p", "--name", "7"), "no camera was"),
        ):
            with self.subTest(arguments=arguments):
                status, output, told = self.run_words(*arguments)
                self.assertEqual((status, output), (2, ""))
                self.assertIn(words, told)

    def test_an_address_that_is_none_is_said_without_its_password(self):
        status, _, words = self.run_words(*self.studio("http://studio:secret@desk"))
        self.assertEqual(status, 2)
        self.assertIn("is not like mqtt://user:password@host:port", words)
        self.assertNotIn("secret", words)

    def test_a_wrong_password_is_refused(self):
        url = self.broker.url("studio").replace("pw-studio", "secret")
        status, _, words = self.run_words(*self.studio(url))
        self.assertEqual(status, 6)
        self.assertIn("refuses this program: Not authorized", words)
        self.assertNotIn("secret", words)

    def test_a_password_may_be_in_the_environment(self):
        url = self.broker.url("studio").replace(":pw-studio", "")
        process = self.start(*self.studio(url), LUMATIE_BROKER_PASSWORD="pw-studio")
        self.assertIn("Studio pta is at the broker", process.stderr.readline())
        interrupting.interrupt(process)
        self.assertEqual(process.wait(DEADLINE), 130)

    def test_a_name_that_cannot_be_one_is_rejected(self):
        arguments = ("--broker", self.broker.url("7"), "--studio", "pta", "--name", "a/b")
        status, _, words = self.run_words("station", *arguments, "--virtual", "canon")
        self.assertEqual(status, 5)
        self.assertIn("'a/b' cannot be the name of a station: there is '/' in it", words)

    def test_a_folder_that_is_not_there_is_rejected(self):
        status, _, words = self.run_words(*self.studio(folder=str(self.base / "nowhere")))
        self.assertEqual(status, 5)
        self.assertIn("there is no such folder", words)

    def test_without_the_library_the_words_say_so(self):
        (self.base / "paho").mkdir()
        (self.base / "paho" / "__init__.py").write_text("raise ImportError('not here')\n")
        status, _, words = self.run_words(*self.studio())
        self.assertEqual(status, 4)
        self.assertIn("paho-mqtt cannot be loaded: not here", words)

    def test_records_are_printed_as_lines_of_json_and_nothing_else(self):
        station = self.simulated("7")
        process = self.start(*self.studio(), "--json")
        station.shot()
        station.picture(b"data")
        station.tell_state()
        wait_until(lambda: self.collected(), "the picture")
        interrupting.interrupt(process)
        output, words = process.communicate(timeout=DEADLINE)
        self.assertEqual(process.returncode, 130)
        records = [json.loads(line) for line in output.splitlines()]
        names = {"studio": "pta", "station": "7"}
        told = [{k: v for k, v in r.items() if k != "url"} for r in records if "n" in r]
        self.assertEqual(told, [{**record, **names} for record in station.ledger])
        own = [r["kind"] for r in records if "n" not in r]
        self.assertEqual(sorted(own), ["collected", "serving"])
        self.assertRegex(words, r"Interrupted\.\n\Z")

    def test_a_port_that_is_taken_is_refused_when_it_was_asked_for(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            status, output, words = self.run_words(*self.studio(), "--port", str(port))
        self.assertEqual((status, output), (2, ""))
        self.assertIn("the page cannot have port %d" % port, words)

    def test_two_studios_of_one_machine_have_a_page_each(self):
        ports = set()
        for name in ("a", "b"):
            (self.base / name).mkdir()
            process = self.start(*self.studio(folder=str(self.base / name)), "--json")
            told = json.loads(process.stdout.readline())
            ports.add(told["url"])
            self.addCleanup(process.wait, DEADLINE)
            self.addCleanup(interrupting.interrupt, process)
        self.assertEqual(len(ports), 2)

    def test_for_people_each_line_says_which_station(self):
        station = self.simulated("7")
        process = self.start(*self.studio())
        station.picture(b"data", file="a.JPG")
        station.tell_state()
        links = [process.stdout.readline() for _ in range(2)]
        self.assertRegex(links[0], r"^Desk:     http://127\.0\.0\.1:\d+/#[0-9a-f]{32}\n")
        self.assertRegex(links[1], r"^Viewers:  http://127\.0\.0\.1:\d+/#[0-9a-f]{32}\n")
        self.assertRegex(process.stdout.readline(), r"^\d\d:\d\d:\d\d  7: a\.JPG, JPEG, 0 kB")
        interrupting.interrupt(process)
        process.wait(DEADLINE)
