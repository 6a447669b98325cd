"""Unit.info from a fresh interpreter: where each unit is, and a second unit under one ID."""

from __future__ import annotations

from children import run_child

INFO_SCRIPT = """
    import json, pelmor
    with pelmor.open(library={library!r}) as units:
        for device_id in {ids!r}:
            units.wait_for(device_id, timeout=20)
        info = {{str(i): units[i].info._asdict() for i in {ids!r}}}
        try:
            units[7].info
            missing = None
        except pelmor.NoUnit as error:
            missing = [error.code, error.call]
    print(json.dumps({{"info": info, "missing": missing}}))
    """


def test_each_unit_has_a_location_of_its_own(sim, child_env, library_path, tmp_path) -> None:
    result = run_child(INFO_SCRIPT.format(library=library_path, ids=[0, 1]), child_env, tmp_path)
    info = result["info"]
    prefix = f"sim:{sim.bus}/unit-"
    for device_id in ("0", "1"):
        assert info[device_id]["location"].startswith(prefix), info
        assert len(info[device_id]["location"]) > len(prefix)
        assert info[device_id]["serial"] == ""
        assert info[device_id]["bcd_device"] == 0
        assert info[device_id]["duplicate_id"] is False
    assert info["0"]["location"] != info["1"]["location"]
    assert result["missing"] == [6, "PELMOR_Unit_Identity(7)"]


def test_a_second_unit_under_an_id_is_told(sim, child_env, library_path, tmp_path) -> None:
    label = sim.add(1)
    try:
        # The child sees both units under ID 1 attach; whichever registers last is addressed.
        script = """
            import json, time, pelmor
            with pelmor.open(library={library!r}) as units:
                unit = units.wait_for(1, timeout=20)
                deadline = time.monotonic() + 20
                while not unit.info.duplicate_id and time.monotonic() < deadline:
                    time.sleep(0.01)
                print(json.dumps({{"one": unit.info._asdict(), "zero": units[0].info._asdict()}}))
            """
        result = run_child(script.format(library=library_path), child_env, tmp_path)
    finally:
        sim.ctl("unplug", label)
    assert result["one"]["duplicate_id"] is True, result
    assert result["zero"]["duplicate_id"] is False, result
