"""One pyvisa-py connection to the benchmark's peer, kept open for every round.

Reads "HOST PORT" as its first line, opens a raw socket resource and prints "ready" (or
"unavailable REASON" and ends). Each later line is a count N: it makes N "*OPT?" queries on the
same connection and prints "done" or "failed REASON". Ends at end of input.
"""

import sys


def main():
    first = sys.stdin.readline().split()
    if len(first) != 2:
        print("unavailable no address given", flush=True)
        return
    try:
        import pyvisa

        manager = pyvisa.ResourceManager("@py")
        resource = manager.open_resource(
            "TCPIP::%s::%s::SOCKET" % (first[0], first[1]),
            read_termination="\n",
            write_termination="\n",
        )
        resource.timeout = 10000
    except Exception as error:  # noqa: BLE001 - any reason makes it unavailable
        print("unavailable %s" % str(error).replace("\n", " "), flush=True)
        return
    print("ready", flush=True)
    for line in sys.stdin:
        try:
            count = int(line)
        except ValueError:
            break
        try:
            for _ in range(count):
                if resource.query("*OPT?") != "001,002":
                    raise RuntimeError("unexpected reply")
            print("done", flush=True)
        except Exception as error:  # noqa: BLE001
            print("failed %s" % str(error).replace("\n", " "), flush=True)
    resource.close()


main()
