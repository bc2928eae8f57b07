// The fleet page: the rows arrive as server-sent events (the whole fleet first, then what
// changed), are sorted and filtered here, and only the rows in view are in the document, so a
// fleet of thousands scrolls smoothly. Every text goes in as text, never as markup.
"use strict";

(function () {
  const kHeartbeatLossMs = 6000;
  const kReconnectMs = 1000;
  const kOverscan = 10;
  const kLampRank = {
    red: 0, "not-answering": 1, lost: 2, rebooting: 3, "old-firmware": 4, unknown: 5,
    green: 6, disconnected: 7, none: 8,
  };

  let rows = [];
  let shown = [];
  let sortKey = "name";
  let sortUp = true;
  let filterText = "";
  let source = null;
  let lastHeard = 0;
  let drawPending = false;
  let rowHeight = 28;

  const body = document.getElementById("rows");
  const viewport = document.getElementById("viewport");
  const summary = document.getElementById("summary");
  const link = document.getElementById("link");
  const filter = document.getElementById("filter");
  // The server links the names when it serves the instruments' pages.
  const instrumentPages = document.body.dataset.instrumentPages === "1";

  function stateText(row) {
    if (row.lamp === "none") return "never connected";
    if (row.minutesLeft !== null && row.minutesLeft !== undefined) {
      return "lost, " + row.minutesLeft + " min left";
    }
    if (row.connected && row.lamp !== "not-answering" && row.lamp !== "old-firmware") {
      return row.lamp;
    }
    return row.state;
  }

  function cellText(row, key) {
    switch (key) {
      case "lamp": return stateText(row);
      case "testRunning": return row.testRunning ? "running" : "";
      case "roundTripUs":
        if (!(row.roundTripUs > 0)) return "";
        return row.roundTripUs < 1000 ? row.roundTripUs + " \u00b5s"
          : (row.roundTripUs / 1000).toFixed(1) + " ms";
      default: return String(row[key] === undefined || row[key] === null ? "" : row[key]);
    }
  }

  const kColumns = ["lamp", "name", "location", "testRunning", "controlHolder", "lockHolder",
    "version", "lastDisconnect", "roundTripUs"];

  function compare(a, b) {
    let x, y;
    if (sortKey === "lamp") {
      x = kLampRank[a.lamp] ?? 9; y = kLampRank[b.lamp] ?? 9;
    } else if (sortKey === "roundTripUs") {
      x = a.roundTripUs; y = b.roundTripUs;
    } else if (sortKey === "testRunning") {
      x = a.testRunning ? 0 : 1; y = b.testRunning ? 0 : 1;
    } else {
      x = String(a[sortKey] || "").toLowerCase(); y = String(b[sortKey] || "").toLowerCase();
    }
    let order = x < y ? -1 : x > y ? 1 : 0;
    if (order === 0 && sortKey !== "name") {
      order = a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1;
    }
    return sortUp ? order : -order;
  }

  function matches(row) {
    if (!filterText) return true;
    for (const key of kColumns) {
      if (cellText(row, key).toLowerCase().includes(filterText)) return true;
    }
    return false;
  }

  function spacer(height) {
    const tr = document.createElement("tr");
    tr.className = "spacer";
    const td = document.createElement("td");
    td.colSpan = kColumns.length;
    td.style.height = height + "px";
    tr.appendChild(td);
    return tr;
  }

  function rowElement(row) {
    const tr = document.createElement("tr");
    tr.dataset.name = row.name;
    tr.dataset.lamp = row.lamp;
    for (const key of kColumns) {
      const td = document.createElement("td");
      td.dataset.key = key;
      if (key === "lamp") {
        const lamp = document.createElement("span");
        lamp.className = "lamp lamp-" + row.lamp;
        td.appendChild(lamp);
      }
      const text = cellText(row, key);
      if (key === "name" && instrumentPages) {
        const a = document.createElement("a");
        a.href = "/instrument?name=" + encodeURIComponent(row.name);
        a.textContent = text;
        td.appendChild(a);
      } else {
        td.appendChild(document.createTextNode(text));
      }
      td.title = text;
      tr.appendChild(td);
    }
    return tr;
  }

  function draw() {
    drawPending = false;
    const first = Math.max(0, Math.floor(viewport.scrollTop / rowHeight) - kOverscan);
    const count = Math.ceil(viewport.clientHeight / rowHeight) + 2 * kOverscan;
    const last = Math.min(shown.length, first + count);
    const fragment = document.createDocumentFragment();
    if (first > 0) fragment.appendChild(spacer(first * rowHeight));
    for (let i = first; i < last; ++i) fragment.appendChild(rowElement(shown[i]));
    if (last < shown.length) fragment.appendChild(spacer((shown.length - last) * rowHeight));
    body.replaceChildren(fragment);
  }

  function scheduleDraw() {
    if (!drawPending) {
      drawPending = true;
      window.requestAnimationFrame(draw);
    }
  }

  function arrange() {
    shown = rows.filter(matches);
    shown.sort(compare);
    for (const th of document.querySelectorAll("th[data-key]")) {
      th.classList.toggle("sorted-up", th.dataset.key === sortKey && sortUp);
      th.classList.toggle("sorted-down", th.dataset.key === sortKey && !sortUp);
    }
    scheduleDraw();
  }

  function setLink(state, text) {
    link.className = "link-" + state;
    link.textContent = text;
  }

  function heard() {
    lastHeard = Date.now();
    if (link.className !== "link-live") setLink("live", "live");
  }

  function connect() {
    if (source) source.close();
    source = new EventSource("/api/events");
    source.addEventListener("fleet", function (event) {
      const data = JSON.parse(event.data);
      rows = data.instruments;
      summary.textContent = data.summaryText;
      heard();
      arrange();
    });
    source.addEventListener("rows", function (event) {
      const data = JSON.parse(event.data);
      for (const row of data.rows) {
        if (row.index >= 0 && row.index < rows.length) rows[row.index] = row;
      }
      summary.textContent = data.summaryText;
      heard();
      arrange();
    });
    source.addEventListener("rtt", function (event) {
      const data = JSON.parse(event.data);
      if (data.roundTripUs.length === rows.length) {
        data.roundTripUs.forEach(function (us, index) { rows[index].roundTripUs = us; });
        arrange();
      }
      heard();
    });
    source.addEventListener("beat", heard);
    source.onerror = function () {
      setLink("lost", "supervisor lost: reconnecting");
      // A refused stream is not tried again by the browser itself.
      if (source.readyState === EventSource.CLOSED) {
        window.setTimeout(connect, kReconnectMs);
      }
    };
  }

  // A supervisor that hangs sends nothing, though the connection stands.
  window.setInterval(function () {
    if (lastHeard && Date.now() - lastHeard > kHeartbeatLossMs) {
      setLink("lost", "supervisor lost: reconnecting");
      lastHeard = 0;
      connect();
    }
  }, 1000);

  for (const th of document.querySelectorAll("th[data-key]")) {
    const sortBy = function () {
      if (sortKey === th.dataset.key) {
        sortUp = !sortUp;
      } else {
        sortKey = th.dataset.key;
        sortUp = true;
      }
      arrange();
    };
    th.addEventListener("click", sortBy);
    th.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        sortBy();
      }
    });
  }
  filter.addEventListener("input", function () {
    filterText = filter.value.trim().toLowerCase();
    arrange();
  });
  viewport.addEventListener("scroll", scheduleDraw, { passive: true });
  window.addEventListener("resize", scheduleDraw);
  const probe = body.querySelector("tr");
  if (probe && probe.getBoundingClientRect().height > 0) {
    rowHeight = probe.getBoundingClientRect().height;
  }
  connect();
})();
