# bash completion for quarnel-drive: its commands, and each one's options, as its --help lists
# them (a test compares the two).

_quarnel_drive() {
  local cur command options
  cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W \
      'info check repair ls get put mkdir rm label mv attrib sys type import export resize format --help --version' -- "$cur")
    return
  fi
  command=${COMP_WORDS[1]}
  case $command in
    info | check | repair | type) options='--codepage' ;;
    label) options='--no-system-room --codepage' ;;
    mv) options='--overwrite --no-system-room --codepage' ;;
    sys) options='--overwrite --any-volume --codepage' ;;
    attrib)
      options='--codepage'
      # The attribute flags are words of their own, not options.
      if [[ $cur == [+-]* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '+R -R +H -H +S -S +A -A --codepage --help --' -- "$cur")
        return
      fi
      ;;
    ls) options='-r --recursive --codepage' ;;
    rm) options='-r --recursive --force --codepage' ;;
    get) options='-r --recursive --overwrite --codepage' ;;
    put) options='--overwrite --short-names --no-system-room --codepage' ;;
    mkdir) options='-p --parents --no-system-room --codepage' ;;
    import)
      options='-chs --force --device'
      [ "${COMP_WORDS[COMP_CWORD-1]}" = -chs ] && return
      ;;
    export) options='--vhd --device' ;;
    resize)
      options='-chs --dos3'
      [ "${COMP_WORDS[COMP_CWORD-1]}" = -chs ] && return
      ;;
    format)
      options='--force --dos3 --label --system --codepage'
      [ "${COMP_WORDS[COMP_CWORD-1]}" = --label ] && return
      ;;
    *) return ;;
  esac
  # Every command tells its own usage and options.
  options="$options --help"
  # The code pages a drive's names can be in.
  if [ "${COMP_WORDS[COMP_CWORD-1]}" = --codepage ]; then
    mapfile -t COMPREPLY < <(compgen -W '437 850' -- "$cur")
    return
  fi
  # Options may stand anywhere after the command.
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --" -- "$cur")
    return
  fi
  # The image, the host files to put, the host folder that get copies into, and the drive
  # images of import and export.
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  compopt -o filenames 2>/dev/null
}
complete -F _quarnel_drive quarnel-drive
